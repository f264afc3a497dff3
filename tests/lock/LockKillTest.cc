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

// Runs the lock of site/name in a child process and kills it after `delay`
// (never, when negative); returns how long the child ran.
std::chrono::duration<double> LockInChild(const std::string& site, const std::string& name,
                                          std::chrono::duration<double> delay) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ScriptedMessageBoxes boxes;
    _exit(LockPageFile("Test", site + "page_original.html", site + name, "pw") ? 0 : 1);
  }
  if (delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::steady_clock::now() - start;
}

// An HTML page is locked in its own place; a text page's locked page is a
// new file, NAME.txt.html, and the text keeps its name until that file
// stands checked. After a kill at any moment, the text or page is whole
// under its own name, or its locked page opens to it and the backup is
// whole; no name ever serves the plain page that the lock's name promises
// to hide.
TEST(LockKillTest, AKillAtAnyMomentLeavesThePageWhole) {
  TempDir app;
  base::InitPathsFrom(app / "sealdex");
  fs::copy(SourceDir() + "/tests/fixtures/Templates", base::TemplatesDir, fs::copy_options::recursive);
  const std::string page = MakePage(FromEnv("SEALDEX_KILL_PAGE_MIB", 8) << 20);
  const size_t rounds = FromEnv("SEALDEX_KILL_ROUNDS", 8);
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);

  for (const std::string name : {"page.html", "notes.txt"}) {
    const bool text = name == "notes.txt";
    const std::string lockedName = text ? name + ".html" : name;
    const std::string opensTo = text ? " <html><body><pre>" + page + "</pre></body></html>" : page;
    std::chrono::duration<double> whole;
    {
      TempDir site;
      WriteFile(site / name, page);
      whole = LockInChild(site.path(), name, std::chrono::duration<double>(-1));
      std::string unlocked;
      ASSERT_TRUE(payload_test::UnlockPage(ReadFile(site / lockedName), "pw", unlocked)) << name;
      ASSERT_EQ(unlocked, opensTo) << name;
      ASSERT_EQ(text, !Exists(site / name)) << name;
    }
    std::uniform_real_distribution<double> moment(0, 1.1 * whole.count());
    size_t lockedBeforeKill = 0;
    for (size_t round = 0; round < rounds; ++round) {
      const std::string where = name + " seed " + std::to_string(seed) + " round " + std::to_string(round);
      TempDir site;
      WriteFile(site / name, page);
      LockInChild(site.path(), name, std::chrono::duration<double>(moment(random)));

      // The locked page's name holds nothing or the whole locked page...
      if (Exists(site / lockedName) && (text || ReadFile(site / lockedName) != page)) {
        ++lockedBeforeKill;
        std::string unlocked;
        ASSERT_TRUE(payload_test::UnlockPage(ReadFile(site / lockedName), "pw", unlocked))
            << where << ": the locked page's name holds a broken or plain page";
        ASSERT_EQ(unlocked, opensTo) << where;
        ASSERT_EQ(ReadFile(site / "page_original.html"), page) << where << ": locked without a whole backup";
      }
      // ...and a text that is still there is whole; gone only once locked.
      if (text && Exists(site / name)) {
        ASSERT_EQ(ReadFile(site / name), page) << where << ": the text is not whole";
      } else if (text) {
        ASSERT_TRUE(Exists(site / lockedName)) << where << ": neither the text nor its locked page";
      }
      // Whatever else is there is the template's, or a temporary file that
      // the next lock in the folder removes.
      for (const auto& entry : fs::recursive_directory_iterator(site.path())) {
        std::string file = entry.path().filename().string();
        bool known = file == name || file == lockedName || file == "page_original.html" || file == "style.css" ||
                     file == ".settings" || file == "scripts" || file == "show.js" || file == "index.html" ||
                     file.rfind(".sealdex-", 0) == 0;
        EXPECT_TRUE(known) << where << ": " << entry.path();
      }
      WriteFile(site / "next.html", "<p>next</p>");
      ScriptedMessageBoxes boxes;
      ASSERT_TRUE(LockPageFile("Test", site / "next_original.html", site / "next.html", "pw")) << where;
      for (const auto& entry : fs::recursive_directory_iterator(site.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".sealdex-", 0), 0u) << where << ": " << entry.path();
    }
    // Not an assertion on timing: a record of how the kills fell.
    RecordProperty(name + "_locked_before_kill", static_cast<int>(lockedBeforeKill));
  }
  RecordProperty("rounds", static_cast<int>(rounds));
}

}  // namespace

}  // namespace lock
