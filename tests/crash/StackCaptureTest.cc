// Stack capture: the frame walk over synthetic chains (where the safety
// rules can be seen) and over real recursion.
#include "crash/StackCapture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "CrashTestSupport.h"
#include "platform/Image.h"

extern "C" __attribute__((noipa)) void Recurse(int levels, uintptr_t firstAddr) {
  if (levels == 0) {
    CaptureStackTrace(3, firstAddr);
  } else {
    Recurse(levels - 1, firstAddr);
  }
  Sink();
}

namespace {

TEST(LogicalAddressTest, CountsFromLoadAddressPlus4096) {
  uintptr_t base = platform::ProgramLoadAddress();
  EXPECT_EQ(LogicalAddress(base + 4096), 0u);
  EXPECT_EQ(LogicalAddress(base + 4096 + 0x234), 0x234u);
  EXPECT_EQ(LogicalAddress(base), static_cast<uintptr_t>(-4096));
}

TEST(TraceBoundsTest, CodeIsTheProgramsAndTheStackIsThisThreads) {
  InitTraceBounds();
  uintptr_t start = 0;
  uintptr_t end = 0;
  platform::ProgramCodeRange(start, end);
  EXPECT_EQ(CodeStart, start);
  EXPECT_EQ(CodeEnd, end);
  EXPECT_TRUE(IsCodeAddress(reinterpret_cast<uintptr_t>(&Recurse)));
  int local = 0;
  EXPECT_GT(StackTop, reinterpret_cast<uintptr_t>(&local));
}

// The frames of 60 recursive calls: the walk stores 49 of them, beginning
// after the skipped positions; a first address takes the first place.
TEST(CaptureStackTraceTest, DeepRecursionFillsTheTraceInDepthOrder) {
  Recurse(60, 0);
  ASSERT_EQ(StackTrace.Count, kMaxStackEntries);
  for (int i = 0; i < kMaxStackEntries; ++i) {
    const StackEntry& e = StackTrace.Entries[i];
    EXPECT_EQ(e.Depth, static_cast<uintptr_t>(4 + i)) << i;
    EXPECT_EQ(RoutineAt(e.Address - 1), "Recurse") << i;
    EXPECT_EQ(e.FrameSize, e.CallerFrame - e.Frame);
    EXPECT_EQ(e.ArgsPtr, e.Frame + 16);
    EXPECT_EQ(e.ArgWords, (e.FrameSize - 16) / 8);
    if (i > 0) {
      EXPECT_EQ(e.Frame, StackTrace.Entries[i - 1].CallerFrame) << i;
    }
  }

  const uintptr_t first = reinterpret_cast<uintptr_t>(&Recurse) + 1;
  Recurse(60, first);
  ASSERT_EQ(StackTrace.Count, kMaxStackEntries);
  const StackEntry& e0 = StackTrace.Entries[0];
  EXPECT_EQ(e0.Address, first);
  EXPECT_EQ(e0.Depth + e0.CallerFrame + e0.FrameSize + e0.ArgWords + e0.ArgsPtr + e0.Frame, 0u);
  EXPECT_EQ(StackTrace.Entries[1].Depth, 4u);
  EXPECT_EQ(StackTrace.Entries[kMaxStackEntries - 1].Depth, 51u);
}

TEST(CaptureStackTraceTest, EveryCaptureStartsFromAClearTrace) {
  Recurse(60, 0);
  // A shallow capture leaves nothing of the deep one behind.
  CaptureStackTrace(1000, 0x1234);
  EXPECT_EQ(StackTrace.Count, 1);
  EXPECT_EQ(StackTrace.Entries[0].Address, 0x1234u);
  StackEntry zero;
  std::memset(&zero, 0, sizeof zero);
  for (int i = 1; i < kMaxStackEntries; ++i) {
    EXPECT_EQ(std::memcmp(&StackTrace.Entries[i], &zero, sizeof zero), 0) << i;
  }
}

TEST(StoreStackEntryTest, SkipsShallowPositionsAndStopsWhenFull) {
  std::memset(&StackTrace, 0, sizeof StackTrace);
  StackEntry entry;
  std::memset(&entry, 0, sizeof entry);
  entry.Depth = 3;
  EXPECT_TRUE(StoreStackEntry(entry, 3));
  EXPECT_EQ(StackTrace.Count, 0);
  for (int i = 0; i < kMaxStackEntries; ++i) {
    entry.Depth = 4 + i;
    entry.Address = 0x100 + i;
    EXPECT_TRUE(StoreStackEntry(entry, 3));
  }
  EXPECT_EQ(StackTrace.Count, kMaxStackEntries);
  entry.Depth = 99;
  EXPECT_FALSE(StoreStackEntry(entry, 3));
  EXPECT_EQ(StackTrace.Count, kMaxStackEntries);
  EXPECT_EQ(StackTrace.Entries[kMaxStackEntries - 1].Address, 0x100u + kMaxStackEntries - 1);
}

// A stack made up in an array: the bounds are pointed at it while a test
// runs and put back afterwards.
class SyntheticStackTest : public testing::Test {
 protected:
  static constexpr uintptr_t kCodeStart = 0x10000;
  static constexpr uintptr_t kCodeEnd = 0x20000;

  void SetUp() override {
    InitTraceBounds();
    saved_[0] = CodeStart;
    saved_[1] = CodeEnd;
    saved_[2] = StackTop;
    saved_[3] = StackLow;
    std::memset(words_, 0, sizeof words_);
    CodeStart = kCodeStart;
    CodeEnd = kCodeEnd;
    StackLow = At(0) - 1;
    StackTop = At(kWords);
  }
  void TearDown() override {
    CodeStart = saved_[0];
    CodeEnd = saved_[1];
    StackTop = saved_[2];
    StackLow = saved_[3];
  }

  uintptr_t At(size_t word) { return reinterpret_cast<uintptr_t>(&words_[word]); }
  // A frame at `word`: the caller's frame pointer, then the return address.
  void Frame(size_t word, uintptr_t caller, uintptr_t ret) {
    words_[word] = caller;
    words_[word + 1] = ret;
  }
  // The walk from `word`: the return addresses reported, each with its depth.
  std::vector<std::pair<uintptr_t, uintptr_t>> Walk(size_t word) {
    std::vector<std::pair<uintptr_t, uintptr_t>> found;
    uintptr_t fp = At(word);
    StackEntry entry;
    std::memset(&entry, 0, sizeof entry);
    while (NextStackFrame(fp, entry) && found.size() < 100) {
      found.emplace_back(entry.Address, entry.Depth);
    }
    return found;
  }

  static constexpr size_t kWords = 32;
  alignas(16) uintptr_t words_[kWords];
  uintptr_t saved_[4];
};

using Found = std::vector<std::pair<uintptr_t, uintptr_t>>;

TEST_F(SyntheticStackTest, ReportsTheFieldsOfEachFrame) {
  Frame(0, At(2), 0x10010);  // a 16-byte frame: no words above the return address
  Frame(2, At(7), 0x10020);  // a 40-byte frame: three words
  Frame(7, 0, 0x10030);
  uintptr_t fp = At(0);
  StackEntry e;
  std::memset(&e, 0, sizeof e);
  ASSERT_TRUE(NextStackFrame(fp, e));
  EXPECT_EQ(e.Address, 0x10010u);
  EXPECT_EQ(e.Depth, 1u);
  EXPECT_EQ(e.Frame, At(0));
  EXPECT_EQ(e.CallerFrame, At(2));
  EXPECT_EQ(e.FrameSize, 16u);
  EXPECT_EQ(e.ArgWords, 0u);
  EXPECT_EQ(e.ArgsPtr, At(2));
  EXPECT_EQ(fp, At(2));
  ASSERT_TRUE(NextStackFrame(fp, e));
  EXPECT_EQ(e.FrameSize, 40u);
  EXPECT_EQ(e.ArgWords, 3u);
  EXPECT_EQ(e.Depth, 2u);
  ASSERT_TRUE(NextStackFrame(fp, e));
  EXPECT_EQ(e.Address, 0x10030u);
  EXPECT_FALSE(NextStackFrame(fp, e));
}

TEST_F(SyntheticStackTest, PassesOverFramesOutsideTheCodeWithoutCountingThem) {
  Frame(0, At(4), 0x10010);
  Frame(4, At(8), 0x90000);      // another module's code
  Frame(8, At(12), kCodeStart);  // both bounds are outside
  Frame(12, At(16), kCodeEnd);
  Frame(16, 0, 0x1FFFF);
  EXPECT_EQ(Walk(0), (Found{{0x10010, 1}, {0x1FFFF, 2}}));
}

TEST_F(SyntheticStackTest, ChainThatDoesNotRiseEndsTheWalk) {
  Frame(0, At(4), 0x10010);
  Frame(4, At(4), 0x10020);  // points to itself
  EXPECT_EQ(Walk(0), (Found{{0x10010, 1}, {0x10020, 2}}));

  Frame(4, At(4), 0x90000);  // points to itself, no code: would loop forever
  EXPECT_EQ(Walk(0), (Found{{0x10010, 1}}));

  Frame(4, At(2), 0x90000);  // goes back down
  Frame(2, At(4), 0x10040);
  EXPECT_EQ(Walk(0), (Found{{0x10010, 1}}));
}

TEST_F(SyntheticStackTest, NeverReadsAtOrPastTheStackTop) {
  Frame(0, At(kWords - 2), 0x10010);
  Frame(kWords - 2, At(kWords - 1), 0x10020);  // the last pair that fits
  // At(kWords - 1): its return address would lie at StackTop.
  EXPECT_EQ(Walk(0), (Found{{0x10010, 1}, {0x10020, 2}}));
}

}  // namespace
