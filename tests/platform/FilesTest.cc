// The contract of Files.h, checked on real files: what a writer leaves
// behind when it succeeds, when it is refused and when any of its steps fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/FaultInjection.h"
#include "platform/Files.h"

namespace platform {

using testing_support::Exists;
using testing_support::ListNames;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Gives 0 when stat fails. No case expects mode 0, so a missing file fails the comparison instead
// of passing unnoticed. The mask also keeps the set-user-ID, set-group-ID and sticky bits, so a
// stray one would show up.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class FilesTest : public ::testing::Test {
 protected:
  // A fixed mask makes the expected modes independent of the shell that starts the tests: a file
  // created with 0666 comes out as 0666 & ~022 = 0644.
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override {
    ::umask(oldMask_);
    // A test may end with its plan still set, be it on purpose or through a failed ASSERT, and the
    // next test must not meet those errors.
    platform::SetFaultPlan({});
  }
  TempDir dir_;
  mode_t oldMask_ = 0;
};

TEST_F(FilesTest, AtomicWriteOutcomes) {
  struct Case {
    const char* name;
    const char* before;  // the target's content beforehand; null: no target
    bool replace;
    // -1 asks for no particular bits. The new file then has 0644, as the mask from SetUp leaves
    // it.
    int mode;
    // The answers of the test's two callbacks: the one that writes the content and the one asked
    // just before the rename. A false from either must give up the write.
    bool produces, passesCheck;
    bool written;
    mode_t modeAfter;
    // 0 leaves the number unchecked, since the refusals by the two callbacks do not come from the
    // system.
    int error;  // LastFileErrorNumber() after a refusal
  } cases[] = {
      {"new file", nullptr, true, -1, true, true, true, 0644, 0},
      {"replaces, keeping the given bits", "old", true, 0600, true, true, true, 0600, 0},
      {"takes a free name", nullptr, false, 0640, true, true, true, 0640, 0},
      {"no replace refused on an existing name", "old", false, -1, true, true, false, 0644, EEXIST},
      {"the producer fails", "old", true, -1, false, true, false, 0644, 0},
      {"the last check fails", "old", true, -1, true, false, false, 0644, 0},
  };
  for (const Case& c : cases) {
    // Each case has a folder of its own, so the listing at the end shows what this one write left
    // and nothing else.
    TempDir dir;
    const std::string target = dir / "target.html";
    if (c.before) WriteFile(target, c.before);
    platform::AtomicWriteOptions options;
    options.replace = c.replace;
    options.mode = c.mode;
    options.beforeRename = [&] { return c.passesCheck; };
    bool ok = platform::WriteFileAtomically(
        target, [&](platform::FileHandle out) { return c.produces && platform::WriteFile(out, "new", 3); }, options);
    EXPECT_EQ(ok, c.written) << c.name;
    if (c.written) {
      EXPECT_EQ(ReadFile(target), "new") << c.name;
      EXPECT_EQ(ModeOf(target), c.modeAfter) << c.name;
    } else if (c.before) {
      EXPECT_EQ(ReadFile(target), c.before) << c.name;
      if (c.error) {
        EXPECT_EQ(platform::LastFileErrorNumber(), c.error) << c.name;
      }
    }
    // The whole listing is compared, which finds a leftover temporary under whatever name it was
    // given.
    std::vector<std::string> expected;
    if (c.before || c.written) expected.push_back("target.html");
    EXPECT_EQ(ListNames(dir.path()), expected) << c.name << ": no temporary file stays";
  }
}

// A writer reads back what it wrote without moving its place in the file,
// sets room aside ahead of its writes and gives back what it did not fill;
// the caller is told which file was written, for a look at the name later.
TEST_F(FilesTest, AWriterReadsBackWhatItWroteAndGivesBackTheRoomItDidNotUse) {
  const std::string target = dir_ / "target.html";
  platform::FileIdentity written;
  platform::AtomicWriteOptions options;
  options.written = &written;
  std::string readBack, pastTheEnd = "untouched";
  ASSERT_TRUE(platform::WriteFileAtomically(
      target,
      [&](platform::FileHandle out) {
        platform::ReserveFileSpace(out, 0, uint64_t{8} << 20);  // a hint: may be refused
        if (!platform::WriteFile(out, "abc", 3)) return false;
        char two[2];
        if (platform::ReadFileAt(out, 1, two, 2) != 2) return false;
        readBack.assign(two, 2);
        if (platform::ReadFileAt(out, 3, pastTheEnd.data(), pastTheEnd.size()) != 0) return false;
        return platform::WriteFile(out, "def", 3) && platform::TrimFile(out, 6);
      },
      options));
  EXPECT_EQ(readBack, "bc");
  EXPECT_EQ(pastTheEnd, "untouched");
  EXPECT_EQ(ReadFile(target), "abcdef");
  platform::FileIdentity named;
  ASSERT_TRUE(platform::GetPathIdentity(target, named));
  EXPECT_TRUE(named.SameFile(written));
  EXPECT_EQ(written.size, 6u);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 20) << "the room set aside was kept";
}

// Each step of the write fails in turn: the target is then the old file or
// the whole new one, and no temporary file stays.
TEST_F(FilesTest, AFailingStepLeavesTheOldFileOrTheNewOne) {
  for (bool replace : {true, false}) {
    // EOPNOTSUPP is more than another error: it is the answer of a file system without unnamed
    // files, on which the write goes on through a hidden name instead.
    for (int error : {EIO, ENOSPC, EOPNOTSUPP}) {
      // Fails step 1, then step 2 and so on. The number of steps is not known beforehand, as a
      // failure can send the write down another path, so it is read after each write. A write of 5
      // steps would have its failures in rounds 1 to 5, and round 6, which meets none, ends the
      // loop.
      for (uint64_t step = 1;; ++step) {
        // Stops the test should the count of steps keep pace with the plan forever.
        ASSERT_LT(step, 50u);
        TempDir dir;
        const std::string target = dir / "target";
        if (replace) WriteFile(target, "old");
        bool renamed = false;
        platform::AtomicWriteOptions options;
        options.replace = replace;
        options.renamed = &renamed;
        platform::SetFaultPlan({step, error, false});
        bool ok = platform::WriteFileAtomically(target, std::string("new"), options);
        uint64_t steps = platform::FileStepCount();
        // When the write made fewer steps than planned, the failure is still waiting. It is
        // cleared here so that it cannot strike later.
        platform::SetFaultPlan({});
        const std::string where = std::string(replace ? "replace" : "new") + " errno " + std::to_string(error) +
                                  " step " + std::to_string(step);
        // A step after the rename can fail too: the call then returns false although the target
        // already holds the new content. Only `renamed` tells this from a failure that left the
        // old state.
        if (ok || renamed) {
          EXPECT_EQ(ReadFile(target), "new") << where;
        } else if (replace) {
          EXPECT_EQ(ReadFile(target), "old") << where;
        } else {
          EXPECT_FALSE(Exists(target)) << where;
        }
        if (!ok) {
          EXPECT_FALSE(platform::LastFileError().empty()) << where;
        }
        std::vector<std::string> names = ListNames(dir.path());
        EXPECT_LE(names.size(), 1u) << where << ": " << ::testing::PrintToString(names);
        if (step > steps) break;  // the plan no longer reached a step
      }
    }
  }
}

TEST_F(FilesTest, StaleTemporariesOfDeadWritersAreRemoved) {
  // The child ends at once and waitpid reaps it, which leaves an id that belonged to a real
  // process and now has none behind it.
  pid_t dead = ::fork();
  // _exit and not exit: the child must not run the parent's exit handlers or write out its
  // buffered output a second time.
  if (dead == 0) _exit(0);
  ::waitpid(dead, nullptr, 0);
  // The number after the prefix is the writer's process id. Process 1 runs as long as the system
  // does, so it can stand for a live writer.
  const std::vector<std::string> names = {
      ".sealdex-" + std::to_string(dead) + "-1.tmp",       // its writer was killed
      ".sealdex-" + std::to_string(::getpid()) + "-2.tmp",  // ours, and no write under way
      ".sealdex-1-3.tmp",                                  // a running writer's
      ".sealdex-notes",                                    // not one of ours
      "page.html",
  };
  for (const std::string& name : names) WriteFile(dir_ / name, "x");
  platform::RemoveStaleTemporaries(dir_.path());
  EXPECT_EQ(ListNames(dir_.path()), (std::vector<std::string>{".sealdex-1-3.tmp", ".sealdex-notes", "page.html"}));
}

TEST_F(FilesTest, CopiesKeepThePermissionBits) {
  // 0444 has to come last. "from" is made writable again after each round but "to" keeps the
  // copied mode, so a further round could not write its old content, unless run as root.
  for (mode_t mode : {0600, 0640, 0755, 0444}) {
    WriteFile(dir_ / "from", "bytes");
    ASSERT_EQ(::chmod((dir_ / "from").c_str(), mode), 0);
    // Longer than "bytes", so a copy that overwrote the file without cutting it would leave a tail
    // and fail the comparison.
    WriteFile(dir_ / "to", "older and longer");
    ASSERT_TRUE(platform::CopyFileReplace(dir_ / "from", dir_ / "to")) << std::oct << mode;
    EXPECT_EQ(ReadFile(dir_ / "to"), "bytes");
    EXPECT_EQ(ModeOf(dir_ / "to"), mode);
    ::chmod((dir_ / "from").c_str(), 0644);
  }
}

TEST_F(FilesTest, NoReplaceMoveIsRefusedOnAnExistingName) {
  WriteFile(dir_ / "a", "a");
  WriteFile(dir_ / "b", "b");
  EXPECT_FALSE(platform::MoveFileNoReplace(dir_ / "a", dir_ / "b"));
  EXPECT_EQ(platform::LastFileErrorNumber(), EEXIST);
  // A refused move must neither lose the source nor touch the file in its way, so both are read
  // back.
  EXPECT_EQ(ReadFile(dir_ / "a"), "a");
  EXPECT_EQ(ReadFile(dir_ / "b"), "b");
  EXPECT_TRUE(platform::MoveFileNoReplace(dir_ / "a", dir_ / "c"));
  EXPECT_EQ(ReadFile(dir_ / "c"), "a");
}

TEST_F(FilesTest, SpecialFilesAreRefusedWithoutBlocking) {
  // A plain open of a FIFO waits for the other end, which nobody opens here. A reader or appender
  // that did so would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  for (const char* name : {"fifo", ""}) {
    EXPECT_EQ(platform::OpenForRead(dir_ / name), platform::kNoFile) << name;
    EXPECT_EQ(platform::LastFileError(), "It is not an ordinary file.") << name;
  }
  EXPECT_FALSE(platform::AppendToFile(dir_ / "fifo", "entry"));
  EXPECT_EQ(platform::KindOf(dir_ / "fifo"), platform::FileKind::Other);
}

TEST_F(FilesTest, WholeFileOperations) {
  // The slash at the end lets file names be appended to the folder directly.
  const std::string folder = dir_ / "a/b/c/";
  ASSERT_TRUE(platform::CreateFolders(folder));
  ASSERT_TRUE(platform::CreateFolders(folder)) << "existing folders are fine";
  ASSERT_TRUE(platform::AppendToFile(folder + "log", "one\n"));
  ASSERT_TRUE(platform::AppendToFile(folder + "log", "two\n"));
  std::string bytes;
  ASSERT_TRUE(platform::ReadWholeFile(folder + "log", bytes));
  EXPECT_EQ(bytes, "one\ntwo\n");
  EXPECT_FALSE(platform::ReadWholeFile(folder + "missing", bytes));

  WriteFile(dir_ / "file", "x");
  EXPECT_FALSE(platform::CreateFolders(dir_ / "file/sub")) << "a file stands in the way";
}

// The extension runs from the last dot of the last path component and includes the dot: "b.tar.gz"
// gives ".gz", and the dot in "a.b/name" belongs to a folder and does not count. A leading dot
// counts like any other, so ".profile" is all extension.
TEST_F(FilesTest, ExtractFileExt) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {{"page.html", ".html"}, {"a/notes.txt", ".txt"}, {"a.b/name", ""},     {"name", ""},
               {".profile", ".profile"}, {"a/b.tar.gz", ".gz"},  {"dir.d/", ""},      {"trailing.", "."}};
  for (const Case& c : cases) EXPECT_EQ(platform::ExtractFileExt(c.path), c.ext) << c.path;
}

}  // namespace

// A site is locked a few pages at a time: clearing a folder's leftovers must
// never take the hidden file of a write that another thread has under way.
TEST_F(FilesTest, ClearingLeftoversSparesThisProcesssWritesUnderWay) {
  const std::string target = dir_ / "page.html";
  // A file system without unnamed files: the write goes through a hidden name.
  platform::SetFaultPlan({1, EOPNOTSUPP, false});
  std::vector<std::string> seenDuringWrite;
  platform::AtomicWriteOptions options;
  options.beforeRename = [&] {
    // This runs in the middle of the write, when the content is complete but the target has not
    // got its name. The hidden file carries this process's id, like one that the test of stale
    // temporaries expects to be removed. So the id alone cannot decide: what spares the file is
    // that its write is still under way.
    platform::RemoveStaleTemporaries(dir_.path());
    seenDuringWrite = ListNames(dir_.path());
    return true;
  };
  ASSERT_TRUE(platform::WriteFileAtomically(target, std::string("new page"), options));
  ASSERT_EQ(seenDuringWrite.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests for the prefix.
  EXPECT_EQ(seenDuringWrite[0].rfind(".sealdex-", 0), 0u) << seenDuringWrite[0];
  EXPECT_EQ(ReadFile(target), "new page");
  EXPECT_EQ(ListNames(dir_.path()), (std::vector<std::string>{"page.html"}));
}

}  // namespace platform
