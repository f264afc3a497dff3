// Every file operation of a lock made to fail in turn, once and from then
// on, with the errors a failing or full disk gives. Whatever step fails, the
// page must survive whole, the result must tell the truth, the message must
// say why, and nothing temporary may stay behind for good.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "PayloadDecoder.h"
#include "TestSupport.h"
#include "lock/LockPage.h"
#include "lock/SiteLock.h"
#include "lock/Unlock.h"
#include "platform/FaultInjection.h"
#include "base/Paths.h"

namespace lock {

using namespace payload_test;
using platform::Answer;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::ScriptedMessageBoxes;
using testing_support::SourceDir;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

const char kPage[] = "<html><body><p>Fault\xc3\xa9 page</p></body></html>\n";

// Every name under `folder`, relative to it, at any depth.
std::set<std::string> AllNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(entry.path(), folder).string());
  return names;
}

bool IsTemporary(const std::string& name) { return fs::path(name).filename().string().rfind(".sealdex-", 0) == 0; }

struct LockRun {
  bool locked = false;
  std::vector<std::string> messages;
  uint64_t steps = 0;  // the file operations it counted
};

class LockFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::InitPathsFrom(app_ / "sealdex");
    fs::copy(SourceDir() + "/tests/fixtures/Templates", base::TemplatesDir, fs::copy_options::recursive);
  }
  void TearDown() override { platform::SetFaultPlan({}); }

  // Locks a fresh page named `name` in `site` under `plan`.
  static LockRun Lock(const TempDir& site, const std::string& name, const platform::FaultPlan& plan) {
    WriteFile(site / name, kPage);
    ScriptedMessageBoxes boxes({Answer::Yes, Answer::Yes});
    platform::SetFaultPlan(plan);
    LockRun run;
    run.locked = LockPageFile("Test", site / "backup.html", site / name, "pw");
    run.steps = platform::FileStepCount();
    platform::SetFaultPlan({});
    run.messages = boxes.texts();
    return run;
  }

  // The file operations that a lock of a fresh page named `name` counts
  // when none fails; 0 when that lock fails.
  static uint64_t StepsOfACleanLock(const std::string& name) {
    TempDir site;
    LockRun clean = Lock(site, name, {});
    return clean.locked ? clean.steps : 0;
  }

  // The page's bytes exist whole on disk, and the page's name (its old or,
  // for a text page, its new one) holds the page or the whole locked page.
  static void ExpectThePageSurvived(const TempDir& site, const std::string& name, const LockRun& run,
                                    const std::string& where) {
    const std::string page = site / name;
    const std::string locked = LockedPagePath(page);
    const std::string wrapped = page == locked ? kPage : " <html><body><pre>" + std::string(kPage) + "</pre></body></html>";
    const std::string holder = Exists(page) ? page : locked;
    ASSERT_TRUE(Exists(holder)) << where << ": the page's name holds nothing";
    const std::string held = ReadFile(holder);
    std::string unlocked;
    const bool isLocked = held != kPage;
    if (isLocked) {
      ASSERT_TRUE(payload_test::UnlockPage(held, "pw", unlocked)) << where << ": the page's name holds a broken page";
      EXPECT_EQ(unlocked, wrapped) << where;
      EXPECT_EQ(ReadFile(site / "backup.html"), kPage) << where << ": locked without a backup";
      for (const char* file : {"style.css", ".settings", "scripts/show.js", "scripts/index.html"})
        EXPECT_TRUE(Exists(site / file)) << where << ": locked page without " << file;
    }
    if (run.locked) {
      EXPECT_TRUE(isLocked) << where << ": success reported, page not locked";
      EXPECT_EQ(holder, locked) << where;
      EXPECT_TRUE(run.messages.empty()) << where;
    }
  }

  // Hundreds of locks, each flushing its files: on a memory file system the
  // suite takes seconds instead of minutes, and it tests the lock's logic,
  // not the disk.
  struct InMemory {
    testing_support::ScopedEnv env;
    InMemory() {
      if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) env.Set("TMPDIR", "/dev/shm");
    }
  } inMemory_;
  TempDir app_;
};

TEST_F(LockFaultTest, EveryFailingStepLeavesThePageWholeAndSaysWhy) {
  for (const char* name : {"page.html", "notes.txt"}) {
    const uint64_t steps = StepsOfACleanLock(name);
    ASSERT_GT(steps, 20u);
    for (int error : {EIO, ENOSPC}) {
      for (bool fromThenOn : {false, true}) {
        for (uint64_t step = 1; step <= steps; ++step) {
          const std::string where = std::string(name) + " " + std::strerror(error) + (fromThenOn ? " from" : " at") +
                                    " step " + std::to_string(step);
          TempDir site;
          LockRun run = Lock(site, name, {step, error, fromThenOn});
          ExpectThePageSurvived(site, name, run, where);
          if (!run.locked) {
            // Each failure names its cause: the system's words for the
            // error that was injected.
            ASSERT_FALSE(run.messages.empty()) << where;
            bool said = false;
            for (const std::string& m : run.messages) said |= m.find(std::strerror(error)) != std::string::npos;
            EXPECT_TRUE(said) << where << ": " << ::testing::PrintToString(run.messages);
            // A locked page left standing is told as one: a second lock of
            // it, taken for the page, would lose the original.
            const std::string locked = LockedPagePath(site / name);
            if ((locked == site / name || !Exists(site / name)) && Exists(locked) && ReadFile(locked) != kPage) {
              bool told = false;
              for (const std::string& m : run.messages)
                told |= m.find("is locked") != std::string::npos || m.find("could not be put back") != std::string::npos ||
                        m.find("is kept in") != std::string::npos;
              EXPECT_TRUE(told) << where << ": " << ::testing::PrintToString(run.messages);
            }
          }
          std::set<std::string> names = AllNames(site.path());
          if (!fromThenOn) {
            for (const std::string& n : names) EXPECT_FALSE(IsTemporary(n) || n.find("~temp~") != std::string::npos) << where << ": " << n;
            continue;
          }
          // A disk that keeps failing may not even let a temporary file be
          // removed; the next lock in the folder removes it.
          ASSERT_TRUE(Lock(site, "next.html", {}).locked) << where;
          for (const std::string& n : AllNames(site.path())) EXPECT_FALSE(IsTemporary(n)) << where << ": " << n;
        }
      }
    }
  }
}

// A read-back check that cannot run is a failed check, never a skipped one:
// here the look at the locked page's name, once it stands, fails. The lock
// is undone: the page's name holds the page again, and a text page keeps
// its own name.
TEST_F(LockFaultTest, ACheckThatCannotRunFailsTheLock) {
  for (const char* name : {"notes.txt", "page.html"}) {
    TempDir site;
    SetLockStepHook([&](LockStep step) {
      // The check's first step is that look.
      if (step == LockStep::LockedPageInPlace) platform::SetFaultPlan({1, EIO, false});
    });
    LockRun run = Lock(site, name, {});
    SetLockStepHook({});
    EXPECT_FALSE(run.locked) << name;
    ASSERT_EQ(run.messages.size(), 1u) << name << ": " << ::testing::PrintToString(run.messages);
    EXPECT_NE(run.messages[0].find("is no longer the file that was written and read back"), std::string::npos)
        << run.messages[0];
    EXPECT_NE(run.messages[0].find(std::strerror(EIO)), std::string::npos) << run.messages[0];
    EXPECT_NE(run.messages[0].find("The lock was undone"), std::string::npos) << run.messages[0];
    EXPECT_EQ(ReadFile(site / name), kPage) << name;
    if (IsTextPage(name)) {
      EXPECT_FALSE(Exists(LockedPagePath(site / name))) << name;
    }
    EXPECT_EQ(ReadFile(site / "backup.html"), kPage) << name;
  }
}

// A disk or file system that gives back a byte other than it was given, at
// any one read of a lock: the page is locked and opens to its original, or
// it is left as it was and the message says why. Both the page's bytes
// compared with its backup and the locked page read back as it is written
// are where such a byte is caught.
TEST_F(LockFaultTest, EveryReadThatLiesLeavesThePageOriginalOrLockedToIt) {
  for (const char* name : {"page.html", "notes.txt"}) {
    const uint64_t steps = StepsOfACleanLock(name);
    ASSERT_GT(steps, 0u);
    std::set<std::string> causes;
    for (uint64_t step = 1; step <= steps; ++step) {
      const std::string where = std::string(name) + ", the read at step " + std::to_string(step);
      TempDir site;
      platform::FaultPlan plan;
      plan.failAt = step;
      plan.alterRead = true;
      LockRun run = Lock(site, name, plan);
      ExpectThePageSurvived(site, name, run, where);
      if (run.locked) continue;
      ASSERT_FALSE(run.messages.empty()) << where;
      EXPECT_EQ(ReadFile(site / name), kPage) << where;
      for (const char* cause : {"read back as it was written", "differ from byte"})
        if (run.messages[0].find(cause) != std::string::npos) causes.insert(cause);
    }
    EXPECT_EQ(causes, (std::set<std::string>{"read back as it was written", "differ from byte"})) << name;
  }
}

// The site lock under every failing step: each page is its original or its
// locked page, opening to the original with the original in its backup, and
// the report counts as locked exactly the pages that are. A run that follows
// locks the rest and never locks a locked page again. With one worker the
// steps come in one order; with three, whose pages share their flushes
// (each one's file system flush, or its own flush when that fails), in an
// order of their own, so that each number fails some step of theirs.
TEST_F(LockFaultTest, EveryFailingStepOfASiteLockLeavesEachPageOriginalOrLocked) {
  const std::vector<std::string> names = {"a.html", "b.htm", "sub/c.html"};
  auto makeSite = [&](const TempDir& root) {
    fs::create_directories(root / "site/sub");
    for (const std::string& n : names) WriteFile(root / ("site/" + n), kPage + n);
  };
  auto lockSite = [&](const TempDir& root, const std::string& backups, const platform::FaultPlan& plan,
                      SiteLockReport& report, unsigned workers = 1) {
    std::string error;
    platform::SetFaultPlan(plan);
    // A template that cannot be read refuses the whole run, touching nothing.
    if (!LockSite("Test", root / "site", root / backups, "pw", report, error, {}, workers)) {
      EXPECT_EQ(error, "Cannot read template \"Test\".");
    }
    uint64_t steps = platform::FileStepCount();
    platform::SetFaultPlan({});
    return steps;
  };
  auto expectEachPage = [&](const TempDir& root, const std::string& backups, const SiteLockReport& report,
                            const std::string& where) {
    size_t locked = 0;
    for (const std::string& n : names) {
      const std::string held = ReadFile(root / ("site/" + n));
      if (held == kPage + n) continue;
      ++locked;
      std::string unlocked;
      ASSERT_TRUE(payload_test::UnlockPage(held, "pw", unlocked)) << where << " " << n << ": a broken page";
      EXPECT_EQ(unlocked, kPage + n) << where << " " << n << ": locked twice, or not its page";
      EXPECT_EQ(ReadFile(root / (backups + "/" + n)), kPage + n) << where << " " << n;
    }
    EXPECT_LE(report.locked, locked) << where << ": a page counted as locked is not";
    // Every page found is told of once (a template page that could not be
    // read to be recognised as such fails too).
    EXPECT_EQ(report.locked + report.skipped + report.failures.size(), report.found + report.unreadableFolders)
        << where;
  };

  for (unsigned workers : {1u, 3u}) {
    uint64_t steps = 0;
    {
      TempDir root;
      makeSite(root);
      SiteLockReport report;
      steps = lockSite(root, "backups", {}, report, workers);
      ASSERT_EQ(report.locked, names.size());
    }
    for (bool fromThenOn : {false, true}) {
      for (uint64_t step = 1; step <= steps; step += fromThenOn ? 3 : 1) {
        const std::string where = std::to_string(workers) + " workers, " + (fromThenOn ? "from" : "at") + " step " +
                                  std::to_string(step);
        TempDir root;
        makeSite(root);
        SiteLockReport report;
        lockSite(root, "backups", {step, EIO, fromThenOn}, report, workers);
        expectEachPage(root, "backups", report, where);
        // The next run, into the same backups, ends the work.
        lockSite(root, "backups", {}, report);
        expectEachPage(root, "backups", report, where + ", then again");
        for (const SiteLockFailure& f : report.failures) ADD_FAILURE() << where << ": " << f.page << ": " << f.reason;
      }
    }
    // A read that gives back one wrong byte, at each step in turn: no page
    // is locked to anything but its original.
    for (uint64_t step = 1; step <= steps; ++step) {
      const std::string where = std::to_string(workers) + " workers, a wrong byte read at step " + std::to_string(step);
      TempDir root;
      makeSite(root);
      SiteLockReport report;
      platform::FaultPlan plan;
      plan.failAt = step;
      plan.alterRead = true;
      lockSite(root, "backups", plan, report, workers);
      expectEachPage(root, "backups", report, where);
      lockSite(root, "backups", {}, report);
      expectEachPage(root, "backups", report, where + ", then again");
      for (const SiteLockFailure& f : report.failures) ADD_FAILURE() << where << ": " << f.page << ": " << f.reason;
    }
  }

  // A locked site run again into a new backup folder, with every step of its
  // "locked already?" checks failing in turn: a page that cannot be checked
  // fails, and none is ever locked twice.
  TempDir root;
  makeSite(root);
  SiteLockReport report;
  lockSite(root, "backups", {}, report);
  ASSERT_EQ(report.locked, names.size());
  const uint64_t again = lockSite(root, "other-backups", {}, report);
  ASSERT_EQ(report.skipped, names.size());
  for (uint64_t step = 1; step <= again; ++step) {
    const std::string where = "again, step " + std::to_string(step);
    lockSite(root, "other-backups", {step, EIO, false}, report);
    EXPECT_EQ(report.locked, 0u) << where;
    expectEachPage(root, "backups", report, where);
    for (const std::string& n : names) EXPECT_FALSE(Exists(root / ("other-backups/" + n))) << where << " " << n;
  }
}

// The output of an unlock whose folder flush fails is there, whole: the
// message says so instead of "Cannot write".
TEST_F(LockFaultTest, AnUnlockSaysWhatItLeftOnTheDisk) {
  TempDir site;
  ASSERT_TRUE(Lock(site, "page.html", {}).locked);
  uint64_t steps = 0;
  {
    ScriptedMessageBoxes boxes;
    platform::SetFaultPlan({});
    ASSERT_TRUE(UnlockPageFile(site / "page.html", site / "out.html", "pw"));
    steps = platform::FileStepCount();
    fs::remove(site / "out.html");
  }
  for (uint64_t step = 1; step <= steps; ++step) {
    const std::string where = "step " + std::to_string(step);
    ScriptedMessageBoxes boxes;
    platform::SetFaultPlan({step, EIO, false});
    const bool ok = UnlockPageFile(site / "page.html", site / "out.html", "pw");
    platform::SetFaultPlan({});
    const bool written = Exists(site / "out.html");
    if (written) {
      EXPECT_EQ(ReadFile(site / "out.html"), kPage) << where;
    }
    if (!ok && written) {
      ASSERT_EQ(boxes.texts().size(), 1u) << where;
      const std::string text = boxes.texts()[0];
      EXPECT_EQ(text.find("Cannot write"), std::string::npos) << where << ": " << text;
      EXPECT_NE(text.find("is written"), std::string::npos) << where << ": " << text;
    }
    fs::remove(site / "out.html");
  }
}

}  // namespace

}  // namespace lock
