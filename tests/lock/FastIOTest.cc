/*
 * Exercises TFastIO on real files in a temporary folder: windowed reading, the bounded pattern
 * search, and Replace, which changes a byte range on disk. Each test writes page.html, opens it
 * and sets Position, which reads, searches and replacements all start from. Results are checked
 * both in the object (Position, window, open state) and in the file read back separately. Injected
 * disk errors cover the failure paths, where the old content must survive.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>

#include "TestSupport.h"
#include "lock/FastIO.h"
#include "platform/FaultInjection.h"

namespace lock {

using testing_support::Exists;
using testing_support::ListNames;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class FastIOTest : public ::testing::Test {
 protected:
  // Writes `bytes` to a file of the temporary folder and opens it.
  void OpenWith(const std::string& bytes) {
    path_ = dir_ / "page.html";
    WriteFile(path_, bytes);
    ASSERT_TRUE(io_.Open(path_));
  }
  TempDir dir_;
  std::string path_;
  TFastIO io_;
};

TEST_F(FastIOTest, OpenFailsForAMissingFileAndKeepsTheFields) {
  // A value other than 0 shows that a failed Open does not reset Position.
  io_.Position = 7;
  EXPECT_FALSE(io_.Open(dir_ / "missing.html"));
  EXPECT_FALSE(io_.IsOpen());
  EXPECT_EQ(io_.Position, 7u);
}

TEST_F(FastIOTest, ReadingAtTheEndYieldsZeroAndStillAdvances) {
  OpenWith("ab");
  EXPECT_EQ(io_.GetSize(), 2u);
  EXPECT_EQ(io_.ReadChar(), 'a');
  EXPECT_EQ(io_.ReadChar(), 'b');
  // Position is now 2, the end of the file, so the next access needs a load that cannot succeed;
  // these copies show whether it disturbs the window.
  const uint64_t windowStart = io_.WindowStart();
  const int32_t windowLength = io_.WindowLength();
  EXPECT_EQ(io_.PeekChar(), 0);
  EXPECT_EQ(io_.Position, 2u);
  EXPECT_EQ(io_.ReadChar(), 0);
  EXPECT_EQ(io_.Position, 3u);
  EXPECT_EQ(io_.WindowStart(), windowStart) << "a failed load leaves the window as it was";
  EXPECT_EQ(io_.WindowLength(), windowLength);
}

TEST_F(FastIOTest, ASequentialPassLoadsEachWindowOnce) {
  std::string bytes;
  // 4396 bytes make two full windows of 2048 and a last one of 300, hence the starts 0, 2048 and
  // 4096.
  for (int i = 0; i < 2 * 2048 + 300; ++i) bytes += static_cast<char>('a' + i % 26);
  OpenWith(bytes);
  std::set<uint64_t> windows;
  std::string read;
  for (size_t i = 0; i < bytes.size(); ++i) {
    read += static_cast<char>(io_.ReadChar());
    windows.insert(io_.WindowStart());
  }
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(windows, (std::set<uint64_t>{0, 2048, 4096}));
  EXPECT_EQ(io_.WindowLength(), 300);
  EXPECT_EQ(io_.ReadChar(), 0);
}

// The limit counts start positions, not bytes: with 30000, a match may begin at offset 29999 and
// run on beyond the limit, while one beginning at 30000 is missed.
TEST_F(FastIOTest, FindLimits) {
  std::string far(30000, 'x');
  struct Case {
    const char* name;
    std::string file;
    std::string pattern;
    uint64_t limit;
    bool found;
    uint64_t position;  // where a match begins
  } cases[] = {
      {"limit 0", "//Page Begin", "//Page Begin", 0, false, 0},
      {"at Position", "//Page Begin", "//Page Begin", 1, true, 0},
      {"last examined start", std::string(29999, 'x') + "//Page Begin", "//Page Begin", 30000, true, 29999},
      {"first start past the limit", far + "//Page Begin", "//Page Begin", 30000, false, 0},
      {"middle bytes differ", "//Page Xegin", "//Page Begin", 100, false, 0},
      {"cut off by the end", "xx//Page Beg", "//Page Begin", 100, false, 0},
      {"a 0 byte ends the search", std::string("ab\0//Page Begin", 15), "//Page Begin", 100, false, 0},
      {"second of two", "/x//Page Begin", "//Page Begin", 100, true, 2},
  };
  for (const Case& c : cases) {
    OpenWith(c.file);
    EXPECT_EQ(io_.Find(c.pattern, c.limit), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(io_.Position, c.position) << c.name;
    }
    io_.Close();
  }
}

TEST_F(FastIOTest, FindFromAPositionLeavesTheLimitBehindOnFailure) {
  OpenWith("0123456789");
  io_.Position = 3;
  // Four starts are tried, 3 to 6, so Position ends at 3 + 4 = 7.
  EXPECT_FALSE(io_.Find("Z", 4));
  EXPECT_EQ(io_.Position, 7u);
}

// Position afterwards depends on the lengths: a text exactly as long as the removed range leaves
// it at 0, while the other cases keep the starting value. A count reaching past the end just
// removes what is there.
TEST_F(FastIOTest, ReplaceRewritesTheRange) {
  struct Case {
    const char* name;
    uint64_t position;
    std::string text;
    int64_t count;
    std::string result;
    uint64_t positionAfter;
  } cases[] = {
      {"in place", 2, "XY", 2, "abXYef", 0},
      {"insert", 2, "XY", 0, "abXYcdef", 2},
      {"remove", 1, "", 3, "aef", 1},
      {"longer", 0, "123456789", 1, "123456789bcdef", 0},
      {"count past the end", 4, "Z", 10, "abcdZ", 4},
  };
  for (const Case& c : cases) {
    OpenWith("abcdef");
    io_.Position = c.position;
    EXPECT_TRUE(io_.Replace(c.text, c.count)) << c.name;
    EXPECT_EQ(ReadFile(path_), c.result) << c.name;
    EXPECT_EQ(io_.Position, c.positionAfter) << c.name;
    EXPECT_TRUE(io_.IsOpen()) << c.name;
    EXPECT_EQ(io_.WindowLength(), 0) << c.name << ": the window is emptied";
    EXPECT_FALSE(Exists(path_ + "~temp~")) << c.name;
    io_.Close();
  }
}

TEST_F(FastIOTest, ReplaceKeepsStoredZeroBytes) {
  std::string bytes("he\0ad//tail\0with\0zeros", 22);
  // The zero bytes at offsets 2, 11 and 16 lie on both sides of the replaced "ad", so head and
  // tail must be copied by length, not as C strings.
  OpenWith(bytes);
  io_.Position = 3;
  ASSERT_TRUE(io_.Replace("NEW", 2));
  EXPECT_EQ(ReadFile(path_), std::string("he\0NEW//tail\0with\0zeros", 23));
}

TEST_F(FastIOTest, FailedReplaceKeepsTheFileAndLeavesNoTemporary) {
  // The head to keep reaches past the end of the file.
  OpenWith("short");
  io_.Position = 50;
  EXPECT_FALSE(io_.Replace("text", 1));
  EXPECT_EQ(ReadFile(path_), "short");
  EXPECT_FALSE(Exists(path_ + "~temp~"));
  EXPECT_EQ(io_.Position, 50u);
  EXPECT_TRUE(io_.IsOpen()) << "the object is open for reading again";
  io_.Close();

  // The disk fills up at each step of the rewrite in turn.
  for (uint64_t step = 1;; ++step) {
    OpenWith("abcdef");
    io_.Position = 1;
    platform::SetFaultPlan({step, ENOSPC, false});
    bool replaced = io_.Replace("longer text", 1);
    // The plan is cleared before the checks, so that they do not meet the fault themselves.
    platform::SetFaultPlan({});
    io_.Close();
    if (replaced) {
      EXPECT_EQ(ReadFile(path_), "alonger textcdef");
      break;
    }
    EXPECT_EQ(ReadFile(path_), "abcdef") << "step " << step;
    EXPECT_EQ(ListNames(dir_.path()), std::vector<std::string>{"page.html"}) << "step " << step;
    ASSERT_LT(step, 100u);
  }
}

TEST_F(FastIOTest, ReplaceKeepsThePermissions) {
  OpenWith("abcdef");
  // The mode changes after Open, so the result must show the mode in force when Replace runs.
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  io_.Position = 0;
  ASSERT_TRUE(io_.Replace("xyz", 1));
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace

}  // namespace lock
