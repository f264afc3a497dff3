// The flushes of a team of threads made together, and what a caller is told
// when the shared flush fails or its file system was not taken in.
#include <gtest/gtest.h>

#include <cerrno>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/FaultInjection.h"
#include "platform/FileTree.h"
#include "platform/Files.h"

namespace platform {

using testing_support::TempDir;

namespace {

// Threads that have all written their file ask for its flush, then for
// their folder's, then for both at once (as for a file just named), then for
// a file and a named file together: all are answered true, with far fewer
// flushes of the file system than requests.
TEST(GroupFlushTest, FlushesAskedTogetherAreMadeTogether) {
  constexpr unsigned kTeam = 6;
  TempDir dir;
  GroupFlush flush(kTeam);
  flush.Watch(dir.path());
  std::latch written(kTeam);
  std::vector<char> fileOk(kTeam, 0), folderOk(kTeam, 0), namedOk(kTeam, 0), bothOk(kTeam, 0);
  std::vector<std::thread> team;
  for (unsigned i = 0; i < kTeam; ++i) {
    team.emplace_back([&, i] {
      FileHandle file = CreateExclusive(dir / ("file-" + std::to_string(i)));
      const bool wrote = file != kNoFile && WriteFile(file, "bytes", 5);
      written.arrive_and_wait();
      fileOk[i] = wrote && flush.File(file);
      folderOk[i] = flush.Folder(dir.path());
      namedOk[i] = flush.Named(dir / ("file-" + std::to_string(i)));
      bothOk[i] = flush.FileAndNamed(file, dir / ("file-" + std::to_string((i + 1) % kTeam)));
      CloseFile(file);
      flush.Leave();
    });
  }
  for (std::thread& thread : team) thread.join();
  for (unsigned i = 0; i < kTeam; ++i) {
    EXPECT_TRUE(fileOk[i]) << i;
    EXPECT_TRUE(folderOk[i]) << i;
    EXPECT_TRUE(namedOk[i]) << i;
    EXPECT_TRUE(bothOk[i]) << i;
  }
  EXPECT_GE(flush.SharedFlushes(), 1u);
  EXPECT_LT(flush.SharedFlushes(), 4 * kTeam) << "every request was flushed alone";
}

// A caller waits for a team-mate who never asks (a moment), flushes alone
// and is answered by the shared flush; when that fails, by a flush of its
// own file or folder (a named file: both), whose failure and reason are the
// caller's. Steps of a request: the look at its file system (failing, the
// caller flushes its own), the shared flush (failing, likewise), then the
// caller's own flush.
TEST(GroupFlushTest, AFailingSharedFlushFallsBackToTheCallersOwn) {
  enum Kind { kFile, kFolder, kNamed, kBoth };
  struct Case {
    Kind kind;
    bool watched;  // its file system taken in (through a folder that is still to be made)
    uint64_t failAt;
    bool fromThenOn;
    bool ok;
  };
  const Case cases[] = {
      {kFile, true, 0, false, true},   {kFile, true, 1, false, true},   {kFile, true, 2, false, true},
      {kFile, true, 2, true, false},   {kFile, true, 1, true, false},   {kFolder, true, 0, false, true},
      {kFolder, true, 1, false, true}, {kFolder, true, 2, false, true}, {kFolder, true, 2, true, false},
      {kFile, false, 0, false, true},  {kFile, false, 1, true, false},  {kFolder, false, 0, false, true},
      {kNamed, true, 0, false, true},  {kNamed, true, 1, false, true},  {kNamed, true, 2, false, true},
      {kNamed, true, 2, true, false},  {kNamed, false, 0, false, true},
      {kNamed, false, 1, true, false}, {kBoth, true, 0, false, true},   {kBoth, true, 1, false, true},
      {kBoth, true, 2, false, true},   {kBoth, true, 2, true, false},   {kBoth, false, 0, false, true},
  };
  for (const Case& c : cases) {
    const char* kinds[] = {"file", "folder", "named file", "file and named file"};
    const std::string where = std::string(kinds[c.kind]) + (c.watched ? "" : " not watched") +
                              (c.fromThenOn ? " from step " : " at step ") + std::to_string(c.failAt);
    TempDir dir;
    FileHandle file = CreateExclusive(dir / "file");
    ASSERT_NE(file, kNoFile);
    ASSERT_TRUE(WriteFile(file, "bytes", 5));
    GroupFlush flush(2);  // the other member never asks
    if (c.watched) flush.Watch(dir / "not-yet/made");
    ClearLastFileError();
    SetFaultPlan({c.failAt, EIO, c.fromThenOn});
    const bool ok = c.kind == kFolder ? flush.Folder(dir.path())
                    : c.kind == kNamed ? flush.Named(dir / "file")
                    : c.kind == kBoth  ? flush.FileAndNamed(file, dir / "file")
                                       : flush.File(file);
    SetFaultPlan({});
    CloseFile(file);
    EXPECT_EQ(ok, c.ok) << where;
    if (!ok) {
      EXPECT_EQ(LastFileErrorNumber(), EIO) << where;
    }
    EXPECT_EQ(flush.SharedFlushes(), !c.watched || c.failAt == 1 ? 0u : 1u) << where;
  }
}

}  // namespace

}  // namespace platform
