// Stack capture: the frame walk over synthetic chains (where the safety
// rules can be seen) and over real recursion.
#include "crash/StackCapture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CrashTestSupport.h"
#include "crash/CallFrameInfo.h"
#include "platform/Signals.h"
#include "platform/Image.h"

namespace crash {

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

TEST(TraceBoundsTest, CodeIsTheProgramsAndTheStackIsTheWalkingThreads) {
  InitTraceBounds();
  uintptr_t start = 0;
  uintptr_t end = 0;
  platform::ProgramCodeRange(start, end);
  EXPECT_EQ(CodeStart, start);
  EXPECT_EQ(CodeEnd, end);
  EXPECT_TRUE(IsCodeAddress(reinterpret_cast<uintptr_t>(&Recurse)));
  EXPECT_FALSE(IsCodeAddress(reinterpret_cast<uintptr_t>(&std::qsort)));

  auto expectOwnStack = [] {
    int local = 0;
    const auto here = reinterpret_cast<uintptr_t>(&local);
    WalkState state;
    ASSERT_TRUE(StartWalkAtFrame(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), state));
    EXPECT_LT(state.Low, here);
    EXPECT_GT(state.Top, here);
    EXPECT_TRUE(platform::ThreadStack().Contains(here));
  };
  expectOwnStack();
  std::thread other(expectOwnStack);
  other.join();
}

// Every thread that the process starts has a signal stack of its own for its
// whole life, whichever library starts it.
TEST(TraceBoundsTest, EveryNewThreadHasItsOwnSignalStack) {
  platform::StackRange first;
  platform::StackRange second;
  std::thread a([&first] { first = platform::ThreadSignalStack(); });
  a.join();
  std::thread b([&second] {
    second = platform::ThreadSignalStack();
    stack_t current;
    ASSERT_EQ(sigaltstack(nullptr, &current), 0);
    EXPECT_EQ(current.ss_flags & SS_DISABLE, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(current.ss_sp), second.Low);
  });
  b.join();
  EXPECT_GE(first.Top - first.Low, 64u * 1024);
  EXPECT_GE(second.Top - second.Low, 64u * 1024);
}

// A comparison routine of ours that qsort calls: the capture inside it must
// pass through the C library's frames back into the routine that called
// qsort, and on to main.
extern "C" __attribute__((noipa)) int CaptureWhileCompared(const void* a, const void* b) {
  CaptureStackTrace(1, 0);
  Sink();
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

extern "C" __attribute__((noipa)) void SortWithCapture() {
  int values[2] = {2, 1};
  std::qsort(values, 2, sizeof values[0], CaptureWhileCompared);
  Sink();
}

TEST(CaptureStackTraceTest, GoesThroughLibraryCodeBackIntoOursAndOnToMain) {
  SortWithCapture();
  ASSERT_GE(StackTrace.Count, 4);
  std::vector<std::string> routines;
  for (int i = 0; i < StackTrace.Count; ++i)
    routines.push_back(RoutineAt(StackTrace.Entries[i].Address - 1));
  // The first position is the capture's caller, then the C library.
  EXPECT_EQ(routines[0], "CaptureWhileCompared");
  EXPECT_EQ(routines[1], "");
  auto sorter = std::find(routines.begin(), routines.end(), "SortWithCapture");
  ASSERT_NE(sorter, routines.end());
  EXPECT_NE(std::find(sorter, routines.end(), "main"), routines.end())
      << testing::PrintToString(routines);
  for (int i = 1; i < StackTrace.Count; ++i) {
    EXPECT_EQ(StackTrace.Entries[i].Depth, StackTrace.Entries[i - 1].Depth + 1) << i;
  }
}

// The rules read from call-frame information: at any routine's first
// instruction the return address is on top of the stack; after a frame
// pointer is set up, everything counts from it.
TEST(FrameRuleTest, ReadsTheRulesOfLibraryAndProgramCode) {
  for (uintptr_t entry : {reinterpret_cast<uintptr_t>(&std::qsort),
                          reinterpret_cast<uintptr_t>(&SortWithCapture)}) {
    FrameRule rule;
    ASSERT_TRUE(FindFrameRule(entry, rule));
    EXPECT_EQ(rule.CfaBase, FrameRule::kSp);
    EXPECT_EQ(rule.CfaOffset, 8);
    EXPECT_EQ(rule.ReturnOffset, -8);
    EXPECT_FALSE(rule.FpSaved);
    EXPECT_FALSE(rule.SignalFrame);
  }
  // push %rbp; mov %rsp,%rbp: past it, the frame pointer is the base.
  const auto* code = reinterpret_cast<const uint8_t*>(&SortWithCapture);
  if (code[0] == 0x55 && code[1] == 0x48 && code[2] == 0x89 && code[3] == 0xE5) {
    FrameRule rule;
    ASSERT_TRUE(FindFrameRule(reinterpret_cast<uintptr_t>(code + 4), rule));
    EXPECT_EQ(rule.CfaBase, FrameRule::kFp);
    EXPECT_EQ(rule.CfaOffset, 16);
    EXPECT_TRUE(rule.FpSaved);
    EXPECT_EQ(rule.FpOffset, -16);
  }
  // Where nothing is loaded there is nothing to read.
  FrameRule none;
  EXPECT_FALSE(FindFrameRule(0x1000, none));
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

// A stack made up in an array, walked with a made-up code range: the
// checks of the walk can be seen on it.
class SyntheticStackTest : public testing::Test {
 protected:
  static constexpr uintptr_t kCodeStart = 0x10000;
  static constexpr uintptr_t kCodeEnd = 0x20000;
  // Nothing is loaded here: no call-frame information describes it.
  static constexpr uintptr_t kForeign = 0x90000;

  void SetUp() override {
    InitTraceBounds();
    saved_[0] = CodeStart;
    saved_[1] = CodeEnd;
    std::memset(words_, 0, sizeof words_);
    CodeStart = kCodeStart;
    CodeEnd = kCodeEnd;
  }
  void TearDown() override {
    CodeStart = saved_[0];
    CodeEnd = saved_[1];
  }

  uintptr_t At(size_t word) { return reinterpret_cast<uintptr_t>(&words_[word]); }
  // A frame at `word`: the caller's frame pointer, then the return address.
  void Frame(size_t word, uintptr_t caller, uintptr_t ret) {
    words_[word] = caller;
    words_[word + 1] = ret;
  }
  // A walk standing at the frame at `word`, a frame of the program's code.
  WalkState StateAt(size_t word) {
    WalkState state{};
    state.Sp = At(word);
    state.Fp = At(word);
    state.FramePointer = true;
    state.Low = At(0);
    state.Top = At(kWords);
    return state;
  }
  // The walk from `word`: the return addresses reported, each with its depth.
  std::vector<std::pair<uintptr_t, uintptr_t>> Walk(size_t word) {
    std::vector<std::pair<uintptr_t, uintptr_t>> found;
    WalkState state = StateAt(word);
    StackEntry entry;
    std::memset(&entry, 0, sizeof entry);
    while (NextStackFrame(state, entry) && found.size() < 100) {
      found.emplace_back(entry.Address, entry.Depth);
    }
    return found;
  }

  static constexpr size_t kWords = 32;
  alignas(16) uintptr_t words_[kWords];
  uintptr_t saved_[2];
};

using Found = std::vector<std::pair<uintptr_t, uintptr_t>>;

TEST_F(SyntheticStackTest, ReportsTheFieldsOfEachFrame) {
  Frame(0, At(2), 0x10010);  // a 16-byte frame: no words above the return address
  Frame(2, At(7), 0x10020);  // a 40-byte frame: three words
  Frame(7, 0, 0x10030);
  WalkState state = StateAt(0);
  StackEntry e;
  std::memset(&e, 0, sizeof e);
  ASSERT_TRUE(NextStackFrame(state, e));
  EXPECT_EQ(e.Address, 0x10010u);
  EXPECT_EQ(e.Depth, 1u);
  EXPECT_EQ(e.Frame, At(0));
  EXPECT_EQ(e.CallerFrame, At(2));
  EXPECT_EQ(e.FrameSize, 16u);
  EXPECT_EQ(e.ArgWords, 0u);
  EXPECT_EQ(e.ArgsPtr, At(2));
  EXPECT_EQ(state.Fp, At(2));
  EXPECT_EQ(state.Sp, At(2));
  ASSERT_TRUE(NextStackFrame(state, e));
  EXPECT_EQ(e.FrameSize, 40u);
  EXPECT_EQ(e.ArgWords, 3u);
  EXPECT_EQ(e.Depth, 2u);
  ASSERT_TRUE(NextStackFrame(state, e));
  EXPECT_EQ(e.Address, 0x10030u);
  EXPECT_FALSE(NextStackFrame(state, e));
}

// Frames of other code are positions of the trace too; where nothing
// describes that code, its saved frame pointer is the way on.
TEST_F(SyntheticStackTest, CountsForeignFramesAndGoesOnWhereTheyKeepAFramePointer) {
  Frame(0, At(4), 0x10010);
  Frame(4, At(8), kForeign);
  Frame(8, At(12), kCodeStart);  // both bounds are outside the code
  Frame(12, 0, 0x1FFFF);
  EXPECT_EQ(Walk(0), (Found{{0x10010, 1}, {kForeign, 2}, {kCodeStart, 3}, {0x1FFFF, 4}}));
}

// Saved frame pointers that lead anywhere but higher up the walked stack end
// the walk before anything is read there.
TEST_F(SyntheticStackTest, NeverReadsOutsideTheStackOrBelowTheFrame) {
  struct Case {
    const char* what;
    uintptr_t caller;  // the saved frame pointer of the frame at word 4
  };
  const uintptr_t garbage[] = {0x7FFFFF000000, 0x8, At(kWords), At(kWords - 1), At(2), At(4),
                               At(6) + 3};
  for (uintptr_t caller : garbage) {
    Frame(0, At(4), 0x10010);
    Frame(4, caller, kForeign);  // foreign: the saved pointer is the only way on
    Frame(2, At(4), 0x10040);    // a frame below the walk: never to be reached
    EXPECT_EQ(Walk(0), (Found{{0x10010, 1}, {kForeign, 2}})) << std::hex << caller;
  }
}

TEST_F(SyntheticStackTest, ReadsUpToTheLastWordBelowTheTop) {
  Frame(0, At(kWords - 2), 0x10010);
  Frame(kWords - 2, At(kWords - 1), 0x10020);  // the last pair that fits
  // At(kWords - 1): its return address would lie at the top.
  EXPECT_EQ(Walk(0), (Found{{0x10010, 1}, {0x10020, 2}}));
}

}  // namespace

}  // namespace crash
