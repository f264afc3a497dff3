// A lock killed at random moments. After every kill the page must exist
// whole (in its own name or in the backup), its name must hold the page or
// the whole locked page, and what the killed lock left must be recognised
// and removed by the next lock in the folder. A handful of rounds here;
// tests/lock/kill-rounds.sh runs as many as asked for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "PayloadDecoder.h"
#include "TestSupport.h"
#include "lock/LockPage.h"
#include "base/Paths.h"

namespace lock {

using namespace payload_test;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::ScriptedMessageBoxes;
using testing_support::SourceDir;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

size_t FromEnv(const char* name, size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

std::string MakePage(size_t bytes) {
  std::string page = "<html><body><table>\n";
  for (unsigned row = 0; page.size() < bytes; ++row)
    page += "<tr><td>" + std::to_string(row) + "</td><td>ledger \xc3\xa9lan " + std::to_string(row * 7919 % 1000) +
            "</td></tr>\n";
  page.resize(bytes);
  return page;
}

// Runs the lock in a child process and kills it after `delay` (never, when
// negative); returns how long the child ran.
std::chrono::duration<double> LockInChild(const std::string& site, std::chrono::duration<double> delay) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ScriptedMessageBoxes boxes;
    _exit(LockPageFile("Test", site + "page_original.html", site + "page.html", "pw") ? 0 : 1);
  }
  if (delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::steady_clock::now() - start;
}

TEST(LockKillTest, AKillAtAnyMomentLeavesThePageWhole) {
  TempDir app;
  base::InitPathsFrom(app / "sealdex");
  fs::copy(SourceDir() + "/tests/fixtures/Templates", base::TemplatesDir, fs::copy_options::recursive);
  const std::string page = MakePage(FromEnv("SEALDEX_KILL_PAGE_MIB", 8) << 20);
  const size_t rounds = FromEnv("SEALDEX_KILL_ROUNDS", 8);

  std::chrono::duration<double> whole;
  {
    TempDir site;
    WriteFile(site / "page.html", page);
    whole = LockInChild(site.path(), std::chrono::duration<double>(-1));
    std::string unlocked;
    ASSERT_TRUE(payload_test::UnlockPage(ReadFile(site / "page.html"), "pw", unlocked));
    ASSERT_EQ(unlocked, page);
  }
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> moment(0, 1.1 * whole.count());
  size_t lockedBeforeKill = 0;
  for (size_t round = 0; round < rounds; ++round) {
    const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round);
    TempDir site;
    WriteFile(site / "page.html", page);
    LockInChild(site.path(), std::chrono::duration<double>(moment(random)));

    const std::string held = ReadFile(site / "page.html");
    if (held != page) {
      ++lockedBeforeKill;
      std::string unlocked;
      ASSERT_TRUE(payload_test::UnlockPage(held, "pw", unlocked)) << where << ": the page's name holds a broken page";
      ASSERT_EQ(unlocked, page) << where;
      ASSERT_EQ(ReadFile(site / "page_original.html"), page) << where << ": locked without a whole backup";
    }
    // Whatever else is there is the template's, or a temporary file that
    // the next lock in the folder removes.
    for (const auto& entry : fs::recursive_directory_iterator(site.path())) {
      std::string name = entry.path().filename().string();
      bool known = name == "page.html" || name == "page_original.html" || name == "style.css" ||
                   name == ".settings" || name == "scripts" || name == "show.js" || name == "index.html" ||
                   name.rfind(".sealdex-", 0) == 0;
      EXPECT_TRUE(known) << where << ": " << entry.path();
    }
    WriteFile(site / "next.html", "<p>next</p>");
    ScriptedMessageBoxes boxes;
    ASSERT_TRUE(LockPageFile("Test", site / "next_original.html", site / "next.html", "pw")) << where;
    for (const auto& entry : fs::recursive_directory_iterator(site.path()))
      EXPECT_NE(entry.path().filename().string().rfind(".sealdex-", 0), 0u) << where << ": " << entry.path();
  }
  // Not an assertion on timing: a record of how the kills fell.
  RecordProperty("locked_before_kill", static_cast<int>(lockedBeforeKill));
  RecordProperty("rounds", static_cast<int>(rounds));
}

}  // namespace

}  // namespace lock
