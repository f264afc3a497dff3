// Stack capture: the frame walk over synthetic chains (where the safety
// rules can be seen) and over real recursion.
#include "crash/StackCapture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>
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

// The capture walks by a way of its own (straight into the trace); the plain
// walk with StoreStackEntry is the reference. Both are taken in one routine,
// so that above it they must find the very same positions, one deeper for
// the capture (whose walk starts a frame further down). The capture of
// addresses alone (a raise's) walks by yet another loop and must find the
// capture's addresses and depths.
struct TwoWalks {
  std::vector<StackEntry> Capture;
  std::vector<StackEntry> Plain;
  AddressTrace Addresses;
};
TwoWalks Walks;

std::vector<StackEntry> TraceEntries() {
  return std::vector<StackEntry>(StackTrace.Entries, StackTrace.Entries + StackTrace.Count);
}

extern "C" __attribute__((noipa)) void WalkBothWays() {
  std::memset(&Walks.Addresses, 0xA5, sizeof Walks.Addresses);
  CaptureAddressTrace(0, Walks.Addresses);
  CaptureStackTrace(0, 0);
  Walks.Capture = TraceEntries();
  std::memset(&StackTrace, 0, sizeof StackTrace);
  WalkStackFrames(StoreStackEntry, 0);
  Walks.Plain = TraceEntries();
  Sink();
}

extern "C" __attribute__((noipa)) int WalkBothWaysWhileCompared(const void* a, const void* b) {
  WalkBothWays();
  Sink();
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

extern "C" __attribute__((noipa)) void WalkBothWaysAt(int levels, bool throughLibrary) {
  if (levels > 0) {
    WalkBothWaysAt(levels - 1, throughLibrary);
  } else if (throughLibrary) {
    int values[2] = {2, 1};
    std::qsort(values, 2, sizeof values[0], WalkBothWaysWhileCompared);
  } else {
    WalkBothWays();
  }
  Sink();
}

TEST(CaptureStackTraceTest, FindsThePositionsOfThePlainWalk) {
  struct Case {
    const char* name;
    int levels;
    bool throughLibrary;  // frames without frame pointers in the middle
    bool full;
  };
  const Case cases[] = {
      {"shallow", 0, false, false},
      {"through the C library", 3, true, false},
      {"deeper than the trace", 60, false, true},
      {"through the C library, deeper than the trace", 60, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Walks = {};
    WalkBothWaysAt(c.levels, c.throughLibrary);
    const std::vector<StackEntry>& capture = Walks.Capture;
    const std::vector<StackEntry>& plain = Walks.Plain;
    if (c.full) {
      ASSERT_EQ(capture.size(), size_t{kMaxStackEntries});
      ASSERT_EQ(plain.size(), size_t{kMaxStackEntries});
    } else {
      // Both reach the outermost frame: the capture has one position more.
      ASSERT_EQ(capture.size(), plain.size() + 1);
      auto inMain = [](const StackEntry& e) { return RoutineAt(e.Address - 1) == "main"; };
      EXPECT_NE(std::find_if(plain.begin(), plain.end(), inMain), plain.end());
    }
    EXPECT_EQ(RoutineAt(capture[1].Address - 1), "WalkBothWays");
    EXPECT_EQ(RoutineAt(plain[0].Address - 1), "WalkBothWays");
    // From the caller of WalkBothWays on, position for position.
    for (size_t i = 1; i + 1 < capture.size() && i < plain.size(); ++i) {
      const StackEntry& a = capture[i + 1];
      const StackEntry& b = plain[i];
      EXPECT_EQ(a.Address, b.Address) << i;
      EXPECT_EQ(a.Depth, b.Depth + 1) << i;
      EXPECT_EQ(a.Frame, b.Frame) << i;
      EXPECT_EQ(a.CallerFrame, b.CallerFrame) << i;
      EXPECT_EQ(a.FrameSize, b.FrameSize) << i;
      EXPECT_EQ(a.ArgWords, b.ArgWords) << i;
      EXPECT_EQ(a.ArgsPtr, b.ArgsPtr) << i;
    }
    // The two captures differ only in their own frames (which return into
    // different places): from the caller of WalkBothWays on, the same.
    const AddressTrace& addresses = Walks.Addresses;
    ASSERT_EQ(addresses.Count, static_cast<int32_t>(capture.size()));
    EXPECT_EQ(RoutineAt(addresses.Addresses[1] - 1), "WalkBothWays");
    StackTraceList list;
    AddressTraceToList(addresses, list);
    for (size_t i = 0; i < capture.size(); ++i) {
      EXPECT_EQ(list.Entries[i].Depth, capture[i].Depth) << i;
      if (i >= 2) {
        EXPECT_EQ(list.Entries[i].Address, capture[i].Address) << i;
      }
    }
  }
}

// --- The memo of the last walk of addresses ---
//
// Captures from one place at one depth, below callers that differ in one
// return address only: near the capture, far up the frame-pointer chain, or
// above library frames without frame pointers (found by call-frame
// information). Each capture must name its own callers, whatever the one
// before found; and a capture that may come from the memo must equal a walk.

AddressTrace Remembered;  // as a raise would find it
AddressTrace Walked;      // by a walk, the memo forgotten first

volatile int Rounds = 2;  // not a constant: the loop below keeps one call site

extern "C" __attribute__((noipa)) void CaptureBothWays() {
  for (int round = 0; round < Rounds; ++round) {
    if (round == 1) ForgetWalkMemo();
    CaptureAddressTrace(1, round == 0 ? Remembered : Walked);
  }
  Sink();
}

extern "C" __attribute__((noipa)) void NearCallerA() {
  CaptureBothWays();
  Sink();
}
extern "C" __attribute__((noipa)) void NearCallerB() {
  CaptureBothWays();
  Sink();
}
extern "C" __attribute__((noipa)) void Middle(void (*near)()) {
  near();
  Sink();
}
extern "C" __attribute__((noipa)) void FarCallerA() {
  Middle(NearCallerA);
  Sink();
}
extern "C" __attribute__((noipa)) void FarCallerB() {
  Middle(NearCallerA);
  Sink();
}

extern "C" __attribute__((noipa)) int CompareAndCapture(const void* a, const void* b) {
  CaptureBothWays();
  Sink();
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}
// The return address into these lies in the library's frames, which only
// their call-frame information leads to.
extern "C" __attribute__((noipa)) void SortFromA() {
  int values[2] = {2, 1};
  std::qsort(values, 2, sizeof values[0], CompareAndCapture);
  Sink();
}
extern "C" __attribute__((noipa)) void SortFromB() {
  int values[2] = {2, 1};
  std::qsort(values, 2, sizeof values[0], CompareAndCapture);
  Sink();
}

extern "C" __attribute__((noipa)) void RunRoutine(void (*routine)()) {
  routine();
  Sink();
}

std::vector<std::string> RoutinesOf(const AddressTrace& trace) {
  std::vector<std::string> routines;
  for (int32_t i = 0; i < trace.Count; ++i) routines.push_back(RoutineAt(trace.Addresses[i] - 1));
  return routines;
}

TEST(AddressTraceMemoTest, EveryCaptureNamesItsOwnCallers) {
  struct Case {
    const char* what;
    void (*run)(void (*)());  // called with a or b: all else stays the same
    void (*a)();
    void (*b)();
    const char* inA;  // the routine that only the traces taken through `a` name
    const char* inB;
  };
  const Case cases[] = {
      {"near the capture", Middle, NearCallerA, NearCallerB, "NearCallerA", "NearCallerB"},
      {"far up the frame-pointer chain", RunRoutine, FarCallerA, FarCallerB, "FarCallerA", "FarCallerB"},
      {"above library frames", RunRoutine, SortFromA, SortFromB, "SortFromA", "SortFromB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool throughB[] = {false, false, true, true, false};
    for (bool b : throughB) {
      c.run(b ? c.b : c.a);  // one call site: the same depth either way
      const std::vector<std::string> routines = RoutinesOf(Remembered);
      auto names = [&routines](const char* routine) {
        return std::find(routines.begin(), routines.end(), routine) != routines.end();
      };
      EXPECT_EQ(names(c.inA), !b);
      EXPECT_EQ(names(c.inB), b);
      EXPECT_TRUE(names("main"));
      ASSERT_EQ(Remembered.Count, Walked.Count);
      EXPECT_EQ(Remembered.FirstDepth, Walked.FirstDepth);
      EXPECT_EQ(Remembered.SecondDepth, Walked.SecondDepth);
      EXPECT_TRUE(std::equal(Remembered.Addresses, Remembered.Addresses + Remembered.Count,
                             Walked.Addresses));
    }
  }
}

// --- Raises from many places in turn ---
//
// Places of one depth below one caller, so that every capture starts in the
// same state and only the stack words tell the memos apart. Each capture
// from the memos must equal a walk taken at the same moment, whether its
// place's memo is there, was replaced, or never was.

AddressTrace FromMemos;

extern "C" __attribute__((noipa)) void CaptureBothWaysHere() {
  CaptureAddressTrace(2, FromMemos);
  CaptureStackTrace(2, 0);  // the same positions, walked: no memo is read
  Sink();
}

extern "C" __attribute__((noipa)) void Descend(int levels) {
  if (levels == 0) {
    CaptureBothWaysHere();
  } else {
    Descend(levels - 1);
  }
  Sink();
}

// The place lies above `levels` frames of Descend, which are the same from
// every place.
template <int Place>
__attribute__((noipa)) void CaptureFromPlace(int levels) {
  Descend(levels);
  Sink();
}

constexpr int kPlaces = 11;  // more than a thread keeps memos of

using PlaceRoutine = void (*)(int);
template <int... P>
constexpr std::array<PlaceRoutine, sizeof...(P)> MakePlaces(std::integer_sequence<int, P...>) {
  return {&CaptureFromPlace<P>...};
}
constexpr std::array<PlaceRoutine, kPlaces> Places =
    MakePlaces(std::make_integer_sequence<int, kPlaces>());

extern "C" __attribute__((noipa)) void VisitPlace(int place, int levels) {
  Places[static_cast<size_t>(place)](levels);
  Sink();
}

// What the capture from the memos found differs from the walk's (empty when
// they agree), and whether it names the place it was taken from.
std::string CompareWithWalk(int place) {
  const int32_t count = std::min(FromMemos.Count, StackTrace.Count);
  if (FromMemos.Count != StackTrace.Count)
    return "count " + std::to_string(FromMemos.Count) + " != " + std::to_string(StackTrace.Count);
  for (int32_t i = 0; i < count; ++i) {
    if (FromMemos.Addresses[i] != StackTrace.Entries[i].Address)
      return "address " + std::to_string(i) + " differs";
  }
  const std::string routine =
      RoutineAt(reinterpret_cast<uintptr_t>(Places[static_cast<size_t>(place)]));
  for (int32_t i = 0; i < count; ++i)
    if (RoutineAt(FromMemos.Addresses[i] - 1) == routine) return "";
  return "place " + std::to_string(place) + " not named";
}

TEST(AddressTraceMemoTest, RaisesFromManyPlacesInTurnEachFindTheirOwnTrace) {
  PinLoadedCode();
  struct Case {
    const char* what;
    int places;
    int levels;
  };
  const Case cases[] = {
      {"three places", 3, 1},
      {"as many places as memos", 8, 1},
      {"more places than memos", kPlaces, 1},
      {"more places than memos, every trace full", kPlaces, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetWalkMemo();
    // Round and round, then back the other way, each place twice running.
    std::vector<int> order;
    for (int round = 0; round < 3; ++round)
      for (int p = 0; p < c.places; ++p) order.push_back(p);
    for (int p = c.places - 1; p >= 0; --p) order.insert(order.end(), {p, p});
    for (int place : order) {
      VisitPlace(place, c.levels);
      EXPECT_EQ(CompareWithWalk(place), "") << "place " << place;
    }
  }
}

// A signal that arrives at any moment of a capture, and captures itself in
// its handler (on the signal stack): neither capture may find a memo or a
// cached rule that the other left half written. The handler compares its
// capture with a plain walk of its own, which reads no memo.
struct HandlerRecord {
  int Runs = 0;
  int Differing = 0;
};
volatile HandlerRecord* Interrupts = nullptr;

struct PlainWalk {
  uintptr_t Addresses[kMaxStackEntries];
  int32_t Count;
};

bool StorePlain(const StackEntry& entry, uintptr_t walk) {
  auto* plain = reinterpret_cast<PlainWalk*>(walk);
  if (plain->Count >= kMaxStackEntries) return false;
  // The walker's own frame and the one of CaptureInHandler: as the capture
  // below skips two.
  if (entry.Depth > 1) plain->Addresses[plain->Count++] = entry.Address;
  return true;
}

extern "C" __attribute__((noipa)) void CaptureInHandler() {
  AddressTrace fromMemos;
  CaptureAddressTrace(2, fromMemos);
  PlainWalk plain{};
  WalkStackFrames(StorePlain, reinterpret_cast<uintptr_t>(&plain));
  bool same = fromMemos.Count == plain.Count;
  for (int32_t i = 0; same && i < plain.Count; ++i)
    same = fromMemos.Addresses[i] == plain.Addresses[i];
  volatile HandlerRecord* record = Interrupts;
  if (record == nullptr) return;
  record->Runs = record->Runs + 1;
  if (!same) record->Differing = record->Differing + 1;
}

void OnProfilingSignal(int) { CaptureInHandler(); }

TEST(AddressTraceMemoTest, ACaptureInterruptedByOneInASignalHandlerStaysRight) {
  PinLoadedCode();
  // A thread's first capture asks the C library where its stack lies and
  // sets up what it knows of the program's image once (locks and guarded
  // statics, no work for a signal handler): the program does that as each
  // thread starts, out of any handler, and this thread before the first
  // signal, by a capture of the handler's own that counts for nothing.
  platform::ThreadStack();
  CaptureInHandler();
  ForgetWalkMemo();
  HandlerRecord record;
  Interrupts = &record;
  struct sigaction action {};
  action.sa_handler = OnProfilingSignal;
  action.sa_flags = SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGPROF, &action, &previous), 0);
  // Every 23 microseconds, to this thread: at all sorts of moments of the
  // captures below.
  sigevent toThisThread{};
  toThisThread.sigev_notify = SIGEV_THREAD_ID;
  toThisThread.sigev_signo = SIGPROF;
  toThisThread._sigev_un._tid = static_cast<pid_t>(gettid());
  timer_t timer;
  ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &toThisThread, &timer), 0);
  const itimerspec every{{0, 23000}, {0, 23000}};
  ASSERT_EQ(timer_settime(timer, 0, &every, nullptr), 0);
  int differing = 0;
  int visits = 0;
  for (; visits < 200000 && (visits < 3000 || record.Runs < 2000); ++visits) {
    const int place = (visits * 7) % kPlaces;
    VisitPlace(place, place % 3);
    if (!CompareWithWalk(place).empty()) ++differing;
  }
  timer_delete(timer);
  sigaction(SIGPROF, &previous, nullptr);
  Interrupts = nullptr;
  EXPECT_EQ(differing, 0) << "of " << visits;
  EXPECT_GE(record.Runs, 2000);
  EXPECT_EQ(record.Differing, 0) << "of " << record.Runs;
}

// A return address into the routine that calls this: code past its
// prologue, whose frame pointer leads to its caller.
extern "C" __attribute__((noipa)) uintptr_t ReturnAddressHere() {
  return reinterpret_cast<uintptr_t>(__builtin_return_address(0));
}

// A chain made up in an array on the stack, captured as from a fault in a
// routine of ours: the capture's frame-pointer stretch must hand on the
// frame pointer where it ends (code that nothing describes is left by it),
// and a chain that does not rise ends the capture wherever it happens.
TEST(CaptureStackTraceTest, TakesTheChainOnWhereItsFramePointerStretchEnds) {
  const uintptr_t code[3] = {ReturnAddressHere(), ReturnAddressHere(), ReturnAddressHere()};
  constexpr uintptr_t kForeign = 0x90000;  // nothing is loaded there
  alignas(16) uintptr_t words[24];
  auto at = [&words](size_t word) { return reinterpret_cast<uintptr_t>(&words[word]); };
  struct Case {
    const char* name;
    uintptr_t callerOfSecond;  // the frame pointer saved in the frame at word 4
    uintptr_t returnOfSecond;
    std::vector<uintptr_t> found;  // the trace after the fault's own address
  };
  const Case cases[] = {
      {"out of ours by the frame pointer", at(8), kForeign, {code[0], kForeign, code[1], code[2]}},
      {"foreign code whose frame pointer leads down", at(0), kForeign, {code[0], kForeign}},
      {"ours, with a frame pointer that leads down", at(2), code[1], {code[0], code[1]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(words, 0, sizeof words);
    words[0] = at(4);
    words[1] = code[0];
    // A pair that looks right but lies below the frame at word 4.
    words[2] = at(12);
    words[3] = code[2];
    words[4] = c.callerOfSecond;
    words[5] = c.returnOfSecond;
    words[8] = at(12);
    words[9] = code[1];
    words[12] = 0;
    words[13] = code[2];
    // At the fault the frame pointer is set up: the caller's pair is at word 0.
    CaptureFaultStackTrace(code[0], at(0), at(0));
    std::vector<uintptr_t> found;
    for (int i = 1; i < StackTrace.Count; ++i) {
      EXPECT_EQ(StackTrace.Entries[i].Depth, static_cast<uintptr_t>(i));
      found.push_back(StackTrace.Entries[i].Address);
    }
    EXPECT_EQ(StackTrace.Entries[0].Address, code[0]);
    EXPECT_EQ(found, c.found);
  }
  Sink();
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

bool SameRule(const FrameRule& a, const FrameRule& b) {
  return a.CfaBase == b.CfaBase && a.CfaOffset == b.CfaOffset &&
         a.ReturnOffset == b.ReturnOffset && a.FpSaved == b.FpSaved &&
         (!a.FpSaved || a.FpOffset == b.FpOffset) && a.Outermost == b.Outermost &&
         a.SignalFrame == b.SignalFrame;
}

// An address with call-frame information and the rule read for it without
// the cache.
struct KnownRule {
  uintptr_t Pc;
  FrameRule Rule;
};

// Up to `wanted` addresses of the loaded object that holds `inside`, all of
// whose rules the cache keeps in slot `slot`.
std::vector<KnownRule> AddressesSharingSlot(const void* inside, size_t slot, size_t wanted) {
  std::vector<KnownRule> found;
  dl_find_object object;
  if (_dl_find_object(const_cast<void*>(inside), &object) != 0) return found;
  const auto start = reinterpret_cast<uintptr_t>(object.dlfo_map_start);
  const auto end = reinterpret_cast<uintptr_t>(object.dlfo_map_end);
  const auto* hdr = static_cast<const uint8_t*>(object.dlfo_eh_frame);
  if (hdr == nullptr) return found;
  // In each 512-byte block one address falls in the slot: the one whose low
  // nine bits, mixed with the block's, make the slot's number.
  constexpr uintptr_t kBlock = kFrameRuleCacheSize;
  for (uintptr_t block = start & ~(kBlock - 1); block < end && found.size() < wanted;
       block += kBlock) {
    const uintptr_t pc = block | ((slot ^ (block / kBlock)) & (kBlock - 1));
    if (pc < start || pc >= end || FrameRuleSlot(pc) != slot) continue;
    FrameRule rule;
    if (DecodeFrameRule(hdr, pc, rule)) found.push_back({pc, rule});
  }
  return found;
}

// The cache keeps one rule per slot and thread. Addresses of two objects
// that share a slot, looked up by turns on two threads at once, must each
// get their own rule every time, never the rule of the address before it
// nor one that the other thread put there.
TEST(FrameRuleTest, TheCacheAnswersForTheAddressAskedAndTheThreadAsking) {
  const size_t slot = FrameRuleSlot(reinterpret_cast<uintptr_t>(&SortWithCapture));
  std::vector<KnownRule> known =
      AddressesSharingSlot(reinterpret_cast<const void*>(&SortWithCapture), slot, 6);
  const std::vector<KnownRule> library =
      AddressesSharingSlot(reinterpret_cast<const void*>(&std::qsort), slot, 6);
  ASSERT_GE(known.size(), 2u);
  ASSERT_GE(library.size(), 2u);
  known.insert(known.end(), library.begin(), library.end());
  // Without two different rules among them, a stale answer could pass.
  ASSERT_TRUE(std::any_of(known.begin(), known.end(),
                          [&](const KnownRule& k) { return !SameRule(k.Rule, known[0].Rule); }));

  auto lookUpByTurns = [&known](size_t first, int rounds) {
    int wrong = 0;
    for (int round = 0; round < rounds; ++round) {
      for (size_t i = 0; i < known.size(); ++i) {
        const KnownRule& k = known[(first + i) % known.size()];
        FrameRule rule;
        if (!FindFrameRule(k.Pc, rule) || !SameRule(rule, k.Rule)) ++wrong;
        // Asked again at once: now from the cache.
        if (!FindFrameRule(k.Pc, rule) || !SameRule(rule, k.Rule)) ++wrong;
      }
    }
    return wrong;
  };

  // This thread's slot holds a rule of its own while the others run.
  FrameRule mine;
  ASSERT_TRUE(FindFrameRule(known[0].Pc, mine));
  int wrongOnA = -1;
  int wrongOnB = -1;
  bool emptyOnB = false;
  std::thread a([&] { wrongOnA = lookUpByTurns(0, 200); });
  std::thread b([&] {
    // A new thread starts with nothing cached, whatever other threads hold.
    emptyOnB = FrameRuleCache[slot].Pc == 0;
    wrongOnB = lookUpByTurns(known.size() / 2, 200);
  });
  a.join();
  b.join();
  EXPECT_EQ(wrongOnA, 0);
  EXPECT_EQ(wrongOnB, 0);
  EXPECT_TRUE(emptyOnB);
  EXPECT_EQ(FrameRuleCache[slot].Pc, known[0].Pc);
  EXPECT_EQ(lookUpByTurns(1, 1), 0);
}

// Every address of the program's code and of the C library's, one after
// another: far more than the cache holds, so that each slot is filled and
// replaced many times. The answer, from the cache or not, is always the
// rule decoded for that very address.
TEST(FrameRuleTest, CachedRulesEqualDecodedOnesAsTheCacheFillsAndRefills) {
  PinLoadedCode();
  InitTraceBounds();
  struct Range {
    const char* what;
    uintptr_t inside;
  };
  const Range ranges[] = {
      {"the program", reinterpret_cast<uintptr_t>(&SortWithCapture)},
      {"the C library", reinterpret_cast<uintptr_t>(&std::qsort)},
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.what);
    dl_find_object object;
    ASSERT_EQ(_dl_find_object(reinterpret_cast<void*>(r.inside), &object), 0);
    const auto* hdr = static_cast<const uint8_t*>(object.dlfo_eh_frame);
    ASSERT_NE(hdr, nullptr);
    const auto start = reinterpret_cast<uintptr_t>(object.dlfo_map_start);
    const auto end = reinterpret_cast<uintptr_t>(object.dlfo_map_end);
    int described = 0;
    int cached = 0;
    int wrong = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (uintptr_t pc = start + 1; pc < end; pc += 37) {
        FrameRule decoded;
        if (!DecodeFrameRule(hdr, pc, decoded)) continue;
        ++described;
        for (int ask = 0; ask < 2; ++ask) {
          FrameRule rule;
          bool stable = true;
          if (!FindFrameRule(pc, rule, &stable) || !SameRule(rule, decoded)) ++wrong;
          if (!stable) ++wrong;  // both objects were loaded before the pin
        }
        if (FrameRuleCache[FrameRuleSlot(pc)].Pc == pc) ++cached;
      }
    }
    EXPECT_GT(described, 2 * static_cast<int>(kFrameRuleCacheSize));
    EXPECT_EQ(wrong, 0) << "of " << described;
    // All but rules whose offsets do not fit are kept.
    EXPECT_GT(cached, described * 9 / 10);
  }
}

// A rule packed into a cache entry comes back as it was, up to the largest
// offsets that fit; a rule with a larger one is not packed at all.
TEST(FrameRuleTest, PackingKeepsEveryFieldOrRefuses) {
  auto rule = [](FrameRule::Base base, int32_t cfa, int32_t ret, bool fpSaved, int32_t fp,
                 bool outermost, bool signal) {
    FrameRule r;
    r.CfaBase = base;
    r.CfaOffset = cfa;
    r.ReturnOffset = ret;
    r.FpSaved = fpSaved;
    r.FpOffset = fp;
    r.Outermost = outermost;
    r.SignalFrame = signal;
    return r;
  };
  struct Case {
    const char* what;
    FrameRule rule;
    bool packs;
  };
  const Case cases[] = {
      {"a routine's first instruction", rule(FrameRule::kSp, 8, -8, false, 0, false, false), true},
      {"past the frame pointer's set-up", rule(FrameRule::kFp, 16, -8, true, -16, false, false),
       true},
      {"a large frame", rule(FrameRule::kSp, 0x7FFFFFF0, -8, true, -2048, false, false), true},
      {"a negative frame offset", rule(FrameRule::kSp, -24, 2047, true, 2047, false, false), true},
      {"the outermost frame", rule(FrameRule::kNone, 0, -8, false, 0, true, false), true},
      {"a signal frame", rule(FrameRule::kNone, 0, -8, false, 0, false, true), true},
      {"a return address saved far off", rule(FrameRule::kSp, 8, 2048, false, 0, false, false),
       false},
      {"a frame pointer saved far off", rule(FrameRule::kFp, 16, -8, true, -2049, false, false),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t packed = 0;
    ASSERT_EQ(PackFrameRule(c.rule, packed), c.packs);
    if (!c.packs) continue;
    const FrameRule back = UnpackFrameRule(packed);
    EXPECT_TRUE(SameRule(back, c.rule));
    EXPECT_EQ(back.FpOffset, c.rule.FpOffset);
  }
}

// Code loaded after the pin may be unloaded, and other code loaded in its
// place: its rules are found but never cached, and the lookup says so (a
// walk that read them is not kept as a memo). Pinned in its turn, it stays,
// and its rules are cached.
TEST(FrameRuleTest, CodeLoadedAfterThePinIsNotCachedUntilPinned) {
  PinLoadedCode();
  struct Library {
    const char* name;
    const char* routine;
  };
  const Library candidates[] = {{"libbz2.so.1", "BZ2_bzlibVersion"}, {"libffi.so.8", "ffi_call"}};
  void* handle = nullptr;
  uintptr_t routine = 0;
  for (const Library& library : candidates) {
    if (dlopen(library.name, RTLD_LAZY | RTLD_NOLOAD) != nullptr) continue;  // loaded already
    handle = dlopen(library.name, RTLD_LAZY);
    if (handle == nullptr) continue;
    routine = reinterpret_cast<uintptr_t>(dlsym(handle, library.routine));
    if (routine != 0) break;
  }
  if (routine == 0) GTEST_SKIP() << "no library to load";
  EXPECT_FALSE(IsPinnedCode(routine));
  const FrameRuleCacheEntry& slot = FrameRuleCache[FrameRuleSlot(routine)];
  FrameRule rule;
  bool stable = true;
  ASSERT_TRUE(FindFrameRule(routine, rule, &stable));
  EXPECT_FALSE(stable);
  EXPECT_NE(slot.Pc, routine);

  PinLoadedCode();
  EXPECT_TRUE(IsPinnedCode(routine));
  stable = true;
  ASSERT_TRUE(FindFrameRule(routine, rule, &stable));
  EXPECT_TRUE(stable);
  EXPECT_EQ(slot.Pc, routine);
  // Pinned: letting it go leaves it loaded.
  dlclose(handle);
  Dl_info info;
  EXPECT_NE(dladdr(reinterpret_cast<void*>(routine), &info), 0);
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
