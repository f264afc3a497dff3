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
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PayloadDecoder.h"
#include "TestSupport.h"
#include "lock/LockPage.h"
#include "lock/SiteLock.h"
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

// A small site: `folders` folders of `perFolder` pages, each its own bytes.
std::map<std::string, std::string> MakeSite(const std::string& site, size_t folders, size_t perFolder, size_t bytes) {
  std::map<std::string, std::string> pages;
  for (size_t f = 0; f < folders; ++f) {
    fs::create_directories(site + "/part-" + std::to_string(f));
    for (size_t p = 0; p < perFolder; ++p) {
      const std::string relative = "part-" + std::to_string(f) + "/page-" + std::to_string(p) + ".html";
      pages[relative] = MakePage(bytes) + relative;
      WriteFile(site + "/" + relative, pages[relative]);
    }
  }
  return pages;
}

// Locks the site in a child process on `workers` threads (0: the default,
// whose pages share their flushes). The child writes its counts (locked,
// skipped, failed) to `counts` when it ends by itself.
pid_t StartSiteLock(const std::string& site, const std::string& backups, const std::string& counts,
                    unsigned workers = 2) {
  pid_t pid = ::fork();
  if (pid == 0) {
    SiteLockReport report;
    std::string error;
    bool ok = LockSite("Test", site, backups, "pw", report, error, {}, workers);
    FILE* out = std::fopen(counts.c_str(), "w");
    if (out) {
      std::fprintf(out, "%zu %zu %zu\n", report.locked, report.skipped, report.failures.size());
      for (const SiteLockFailure& f : report.failures) std::fprintf(out, "%s: %s\n", f.page.c_str(), f.reason.c_str());
      std::fclose(out);
    }
    _exit(ok && report.failures.empty() ? 0 : 1);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Each page of the site is its original, or its locked page opening to the
// original (locked once, never twice) with the original in its backup.
// Returns how many are locked.
size_t ExpectEachPageOriginalOrLocked(const std::string& site, const std::vector<std::string>& backupFolders,
                                      const std::map<std::string, std::string>& pages, const std::string& where) {
  size_t locked = 0;
  for (const auto& [relative, bytes] : pages) {
    const std::string held = ReadFile(site + "/" + relative);
    for (const std::string& backups : backupFolders) {
      const std::string backup = backups + "/" + relative;
      if (Exists(backup)) {
        EXPECT_EQ(ReadFile(backup), bytes) << where << ": backup " << backup << " is not the page";
      }
    }
    if (held == bytes) continue;
    ++locked;
    std::string unlocked;
    EXPECT_TRUE(payload_test::UnlockPage(held, "pw", unlocked)) << where << ": " << relative << " is broken";
    EXPECT_EQ(unlocked, bytes) << where << ": " << relative << " does not open to its page (locked twice?)";
    bool backed = false;
    for (const std::string& backups : backupFolders) backed |= Exists(backups + "/" + relative);
    EXPECT_TRUE(backed) << where << ": " << relative << " locked without a backup";
  }
  return locked;
}

// Two site locks of one site at once, into one backup folder and into two:
// no page is locked twice, no backup holds a locked page, every page is
// counted as locked by exactly one of them, and a run after them skips all.
TEST(LockKillTest, TwoSiteLocksAtOnceLockEachPageOnce) {
  // In memory where there is some: without the disk's flushes the two runs
  // meet more often, and the rounds take seconds.
  testing_support::ScopedEnv env;
  if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) env.Set("TMPDIR", "/dev/shm");
  TempDir app;
  base::InitPathsFrom(app / "sealdex");
  fs::copy(SourceDir() + "/tests/fixtures/Templates", base::TemplatesDir, fs::copy_options::recursive);
  const size_t rounds = FromEnv("SEALDEX_RACE_ROUNDS", 40);
  for (size_t round = 0; round < rounds; ++round) {
    const std::string where = "round " + std::to_string(round);
    TempDir root;
    const auto pages = MakeSite(root / "site", 3, 8, 3000);
    const bool oneBackupFolder = round % 2 == 0;
    const std::string first = root / "backups-1", second = oneBackupFolder ? first : root / "backups-2";
    pid_t a = StartSiteLock(root / "site", first, root / "a.txt");
    pid_t b = StartSiteLock(root / "site", second, root / "b.txt");
    Wait(a);
    Wait(b);
    size_t lockedA = 0, skippedA = 0, failedA = 0, lockedB = 0, skippedB = 0, failedB = 0;
    std::string a_text = ReadFile(root / "a.txt"), b_text = ReadFile(root / "b.txt");
    ASSERT_EQ(std::sscanf(a_text.c_str(), "%zu %zu %zu", &lockedA, &skippedA, &failedA), 3) << where;
    ASSERT_EQ(std::sscanf(b_text.c_str(), "%zu %zu %zu", &lockedB, &skippedB, &failedB), 3) << where;
    EXPECT_EQ(failedA + failedB, 0u) << where << "\n" << a_text << b_text;
    EXPECT_EQ(lockedA + lockedB, pages.size()) << where << ": a page counted as locked twice, or not at all";
    EXPECT_EQ(ExpectEachPageOriginalOrLocked(root / "site", {first, second}, pages, where), pages.size()) << where;

    ASSERT_EQ(Wait(StartSiteLock(root / "site", root / "backups-3", root / "c.txt")), 0) << where;
    EXPECT_EQ(ReadFile(root / "c.txt"), "0 " + std::to_string(pages.size()) + " 0\n") << where;
    EXPECT_FALSE(fs::exists(root / "backups-3")) << where << ": a run that skips every page backs nothing up";
  }
}

// A site lock killed at random moments, with two workers and with the
// default team whose pages share each flush: every page is its original or
// its locked page with its backup, and the next run locks the rest, never a
// page twice.
TEST(LockKillTest, AKillAtAnyMomentOfASiteLockLeavesEachPageOriginalOrLocked) {
  TempDir app;
  base::InitPathsFrom(app / "sealdex");
  fs::copy(SourceDir() + "/tests/fixtures/Templates", base::TemplatesDir, fs::copy_options::recursive);
  const size_t rounds = FromEnv("SEALDEX_KILL_ROUNDS", 8);
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  for (unsigned workers : {2u, 0u}) {
    std::chrono::duration<double> whole;
    {
      TempDir root;
      MakeSite(root / "site", 4, 25, 20 * 1024);
      auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(Wait(StartSiteLock(root / "site", root / "backups", root / "counts.txt", workers)), 0);
      whole = std::chrono::steady_clock::now() - start;
    }
    std::uniform_real_distribution<double> moment(0, 1.1 * whole.count());
    for (size_t round = 0; round < rounds; ++round) {
      const std::string where =
          "workers " + std::to_string(workers) + " seed " + std::to_string(seed) + " round " + std::to_string(round);
      TempDir root;
      const auto pages = MakeSite(root / "site", 4, 25, 20 * 1024);
      pid_t pid = StartSiteLock(root / "site", root / "backups", root / "counts.txt", workers);
      std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
      ::kill(pid, SIGKILL);
      Wait(pid);
      ExpectEachPageOriginalOrLocked(root / "site", {root / "backups"}, pages, where);
      ASSERT_EQ(Wait(StartSiteLock(root / "site", root / "backups", root / "counts.txt")), 0)
          << where << "\n" << ReadFile(root / "counts.txt");
      EXPECT_EQ(ExpectEachPageOriginalOrLocked(root / "site", {root / "backups"}, pages, where + ", then again"),
                pages.size());
      for (const auto& entry : fs::recursive_directory_iterator(root / "site"))
        EXPECT_NE(entry.path().filename().string().rfind(".sealdex-", 0), 0u) << where << ": " << entry.path();
    }
  }
  RecordProperty("site_rounds", static_cast<int>(rounds));
}

}  // namespace

}  // namespace lock
