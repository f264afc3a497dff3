// Every file operation of a lock made to fail in turn, once and from then
// on, with the errors a failing or full disk gives. Whatever step fails, the
// page must survive whole, the result must tell the truth, the message must
// say why, and nothing temporary may stay behind for good.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "PayloadDecoder.h"
#include "TestSupport.h"
#include "lock/LockPage.h"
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
    uint64_t steps = 0;
    {
      TempDir site;
      LockRun clean = Lock(site, name, {});
      ASSERT_TRUE(clean.locked);
      steps = clean.steps;
    }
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

}  // namespace

}  // namespace lock
