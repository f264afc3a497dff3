#include "crash/StackCapture.h"

#include <ucontext.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include <emmintrin.h>

#include "crash/CallFrameInfo.h"
#include "crash/LIUtils.h"
#include "platform/Image.h"
#include "platform/Signals.h"

namespace crash {

thread_local StackTraceList StackTrace;
uintptr_t CodeStart = 0;
uintptr_t CodeEnd = 0;

namespace {

constexpr uintptr_t kWord = sizeof(uintptr_t);
// The saved pair at a frame pointer: caller's frame, then return address.
constexpr uintptr_t kPairSize = 2 * kWord;
// How far below its stack's recorded end a fault's stack pointer may lie and
// still be the thread's: a stack overflow leaves it in the guard area.
constexpr uintptr_t kOverflowReach = 256 * 1024;

std::atomic<bool> BoundsKnown{false};

// Where the interrupted registers lie in the ucontext that a signal frame
// keeps at its stack pointer.
constexpr uintptr_t kContextPc = offsetof(ucontext_t, uc_mcontext.gregs) + REG_RIP * kWord;
constexpr uintptr_t kContextSp = offsetof(ucontext_t, uc_mcontext.gregs) + REG_RSP * kWord;
constexpr uintptr_t kContextFp = offsetof(ucontext_t, uc_mcontext.gregs) + REG_RBP * kWord;

// The stack words of other routines' frames are read on purpose: the
// sanitizer must not take those reads for its own business.
__attribute__((no_sanitize("address"))) uintptr_t ReadWord(uintptr_t p) {
  return *reinterpret_cast<const uintptr_t*>(p);
}

// The tests of the hot loop, inlined: the exported IsCodeAddress and
// IsStackAddress may not be (code built for a shared object assumes they
// could be replaced), and the walk runs at every raise.
inline __attribute__((always_inline)) bool InCode(uintptr_t p) {
  return CodeStart < p && p < CodeEnd;
}

inline __attribute__((always_inline)) bool InStack(const WalkState& s, uintptr_t p) {
  const uintptr_t floor = s.Sp > s.Low ? s.Sp : s.Low;
  return p % kWord == 0 && p >= floor && p < s.Top && s.Top - p >= kWord;
}

inline __attribute__((always_inline)) void FillEntry(StackEntry& entry, uintptr_t depth,
                                                     uintptr_t frame, uintptr_t caller,
                                                     uintptr_t ret) {
  entry.Depth = depth;
  entry.Frame = frame;
  entry.ArgsPtr = frame + kPairSize;
  entry.CallerFrame = caller;
  entry.Address = ret;
  entry.FrameSize = caller - frame;
  entry.ArgWords = (entry.FrameSize - kPairSize) / kWord;
}

// The saved pair at `frame` lies wholly in the stack [low, top), at or above
// the frame's own stack pointer `sp`: a chain that does not rise ends here.
inline __attribute__((always_inline)) bool PairFits(uintptr_t frame, uintptr_t sp, uintptr_t low,
                                                    uintptr_t top) {
  return frame % kWord == 0 && frame >= sp && frame >= low && frame < top &&
         top - frame >= kPairSize;
}

// How a step reads the stack: a word, or the saved pair at a frame pointer
// (the caller's frame pointer, then the return address). PlainReads reads;
// NotedReads (below) also notes what it read, for the walk's memo.
struct PlainReads {
  static uintptr_t Word(uintptr_t p) { return ReadWord(p); }
  static bool* Stable() { return nullptr; }
  static void Pair(uintptr_t frame, uintptr_t& caller, uintptr_t& ret) {
    caller = ReadWord(frame);
    ret = ReadWord(frame + kWord);
  }
};

// The steps below write `entry` (as position `depth`) only when they succeed,
// so that a capture may hand them the trace's next free place directly.

// One step along the frame-pointer chain, from a frame that is known to have
// its frame pointer in Fp.
template <class Reads = PlainReads>
inline __attribute__((always_inline)) bool FramePointerStep(WalkState& s, StackEntry& entry,
                                                            uintptr_t depth, Reads reads = {}) {
  const uintptr_t frame = s.Fp;
  if (!PairFits(frame, s.Sp, s.Low, s.Top)) return false;
  uintptr_t caller;
  uintptr_t ret;
  reads.Pair(frame, caller, ret);
  if (ret == 0) return false;
  FillEntry(entry, depth, frame, caller, ret);
  s.Pc = ret;
  s.Sp = frame + kPairSize;
  s.Fp = caller;
  s.Exact = false;
  s.FramePointer = InCode(ret);
  return true;
}

// Leaves the signal stack for the thread's own stack when `sp` lies there.
bool EnterStackOf(WalkState& s, uintptr_t sp) {
  if (s.NextTop != 0 && sp < s.NextTop && sp + kOverflowReach >= s.NextLow) {
    s.Low = s.NextLow;
    s.Top = s.NextTop;
    s.NextLow = s.NextTop = 0;
    return true;
  }
  // A signal taken on the same stack (a fault while the signal stack is in
  // use) stays on it, further up.
  return sp > s.Sp && sp < s.Top;
}

// One step by the call-frame information of the code at Pc.
template <class Reads = PlainReads>
inline __attribute__((always_inline)) bool CallFrameStep(WalkState& s, StackEntry& entry,
                                                         uintptr_t depth, Reads reads = {}) {
  const uintptr_t lookup = s.Exact ? s.Pc : s.Pc - 1;
  FrameRule rule;
  if (!FindFrameRule(lookup, rule, reads.Stable())) {
    if (s.Exact) {
      // A call to an address where no code is (a null or stale routine
      // pointer): the return address the call pushed is still at the top.
      rule = FrameRule{};
      rule.CfaBase = FrameRule::kSp;
      rule.CfaOffset = static_cast<int32_t>(kWord);
    } else {
      // Code nothing describes: the frame pointer is the last resort, and the
      // checks of the step keep a wrong one from leading anywhere harmful.
      return FramePointerStep(s, entry, depth, reads);
    }
  }
  if (rule.Outermost) return false;
  if (rule.SignalFrame) {
    const uintptr_t context = s.Sp;
    if (!InStack(s, context + kContextPc) || !InStack(s, context + kContextSp) ||
        !InStack(s, context + kContextFp))
      return false;
    const uintptr_t pc = reads.Word(context + kContextPc);
    const uintptr_t sp = reads.Word(context + kContextSp);
    const uintptr_t fp = reads.Word(context + kContextFp);
    if (pc == 0 || !EnterStackOf(s, sp)) return false;
    FillEntry(entry, depth, sp - kPairSize, fp, pc);
    s.Pc = pc;
    s.Sp = sp;
    s.Fp = fp;
    s.Exact = true;
    s.FramePointer = false;
    return true;
  }
  const uintptr_t base = rule.CfaBase == FrameRule::kSp ? s.Sp : s.Fp;
  const uintptr_t cfa = base + static_cast<uintptr_t>(static_cast<intptr_t>(rule.CfaOffset));
  if (cfa <= s.Sp || cfa > s.Top) return false;
  const uintptr_t retAt = cfa + static_cast<uintptr_t>(static_cast<intptr_t>(rule.ReturnOffset));
  if (!InStack(s, retAt)) return false;
  uintptr_t fp = s.Fp;
  if (rule.FpSaved) {
    const uintptr_t fpAt = cfa + static_cast<uintptr_t>(static_cast<intptr_t>(rule.FpOffset));
    if (!InStack(s, fpAt)) return false;
    fp = reads.Word(fpAt);
  }
  const uintptr_t ret = reads.Word(retAt);
  if (ret == 0) return false;
  FillEntry(entry, depth, cfa - kPairSize, fp, ret);
  s.Pc = ret;
  s.Sp = cfa;
  s.Fp = fp;
  s.Exact = false;
  s.FramePointer = InCode(ret);
  return true;
}

template <class Reads = PlainReads>
inline __attribute__((always_inline)) bool Step(WalkState& state, StackEntry& entry,
                                                uintptr_t depth, Reads reads = {}) {
  if (state.FramePointer) {
    if (FramePointerStep(state, entry, depth, reads)) return true;
    // Code linked into the program from a library built without frame
    // pointers has call-frame information like any other.
    if (state.Pc == 0) return false;
  }
  return CallFrameStep(state, entry, depth, reads);
}

// The thread's stack that holds `p`, with the stack a signal frame leads
// back to when that is the signal stack.
bool PlaceOnStack(uintptr_t p, uintptr_t reach, WalkState& s) {
  const platform::StackRange signal = platform::ThreadSignalStack();
  const platform::StackRange own = platform::ThreadStack();
  s.NextLow = s.NextTop = 0;
  if (signal.Contains(p)) {
    s.Low = signal.Low;
    s.Top = signal.Top;
    s.NextLow = own.Low;
    s.NextTop = own.Top;
    return true;
  }
  if (own.Top != 0 && p < own.Top && p + reach >= own.Low) {
    s.Low = own.Low;
    s.Top = own.Top;
    return true;
  }
  return false;
}

}  // namespace

void InitTraceBounds() {
  if (BoundsKnown.load(std::memory_order_acquire)) return;
  uintptr_t start = 0;
  uintptr_t end = 0;
  platform::ProgramCodeRange(start, end);
  CodeEnd = end;
  CodeStart = start;
  BoundsKnown.store(true, std::memory_order_release);
}

bool IsCodeAddress(uintptr_t p) { return InCode(p); }

bool IsStackAddress(const WalkState& s, uintptr_t p) { return InStack(s, p); }

bool NextStackFrame(WalkState& state, StackEntry& entry) {
  return Step(state, entry, entry.Depth + 1);
}

bool StartWalkAtFrame(uintptr_t fp, WalkState& state) {
  state.Pc = 0;
  state.Sp = fp;
  state.Fp = fp;
  state.Exact = false;
  state.FramePointer = true;
  return PlaceOnStack(fp, 0, state);
}

bool StartWalkAtFault(uintptr_t pc, uintptr_t sp, uintptr_t fp, WalkState& state) {
  state.Pc = pc;
  state.Sp = sp;
  state.Fp = fp;
  state.Exact = true;
  state.FramePointer = false;
  return PlaceOnStack(sp, kOverflowReach, state);
}

__attribute__((noinline)) void WalkStackFrames(StackEntryProc proc, uintptr_t userValue) {
  StackEntry entry;
  std::memset(&entry, 0, sizeof entry);
  InitTraceBounds();
  WalkState state;
  if (!StartWalkAtFrame(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), state)) return;
  while (NextStackFrame(state, entry)) {
    if (!proc(entry, userValue)) break;
  }
}

bool StoreStackEntry(const StackEntry& entry, uintptr_t skipCount) {
  if (StackTrace.Count >= kMaxStackEntries) return false;
  if (entry.Depth > skipCount) {
    // Every field is loaded before the first is stored: the entry lives on
    // the walker's stack, and a load issued after a store to the trace may be
    // held back until the processor has made sure the two do not overlap.
    const uintptr_t address = entry.Address;
    const uintptr_t depth = entry.Depth;
    const uintptr_t callerFrame = entry.CallerFrame;
    const uintptr_t frameSize = entry.FrameSize;
    const uintptr_t argWords = entry.ArgWords;
    const uintptr_t argsPtr = entry.ArgsPtr;
    const uintptr_t frame = entry.Frame;
    asm("" ::: "memory");  // keeps the compiler from interleaving them again
    StackEntry& stored = StackTrace.Entries[StackTrace.Count++];
    stored.Address = address;
    stored.Depth = depth;
    stored.CallerFrame = callerFrame;
    stored.FrameSize = frameSize;
    stored.ArgWords = argWords;
    stored.ArgsPtr = argsPtr;
    stored.Frame = frame;
  }
  return true;
}

namespace {

// Zeroes the entries after the last one filled: with the filled ones written
// over, the whole list is as cleared and refilled, at half the stores. Only
// the ones up to the count before the capture (`before`) need it: every
// capture leaves those after its count zero, so the rest still are; a run
// of raises from the same depth clears nothing.
void ClearUnusedEntries(int32_t before) {
  const int32_t count = StackTrace.Count;
  const int32_t end = before > count && before <= kMaxStackEntries ? before : count;
  std::memset(&StackTrace.Entries[count], 0, static_cast<size_t>(end - count) * sizeof(StackEntry));
}

// The count of the capture before, from which ClearUnusedEntries knows how
// far to clear; the whole list when it is out of range.
int32_t CountBefore() {
  const int32_t count = StackTrace.Count;
  return count >= 0 && count <= kMaxStackEntries ? count : kMaxStackEntries;
}

// FramePointerStep over and over, for as long as the chain stays in the
// program's own code, writing position after position into entries[count]
// on: the bulk of most walks. The same checks and the same entries, with the
// walk's state in a few plain variables (a compiler keeps those in registers
// more readily than the fields of a structure), written back at the end. It
// stops before a step that FramePointerStep would refuse, and leaves that
// one, with its way out by call-frame information, to Step.
inline __attribute__((always_inline)) void FramePointerRun(WalkState& s, StackEntry* entries,
                                                           int32_t& count, uintptr_t& depth) {
  const uintptr_t codeStart = CodeStart;
  const uintptr_t codeEnd = CodeEnd;
  const uintptr_t low = s.Low;
  const uintptr_t top = s.Top;
  uintptr_t pc = s.Pc;
  uintptr_t sp = s.Sp;
  uintptr_t frame = s.Fp;
  bool inCode = true;
  bool moved = false;
  while (count < kMaxStackEntries && PairFits(frame, sp, low, top)) {
    const uintptr_t caller = ReadWord(frame);
    const uintptr_t ret = ReadWord(frame + kWord);
    if (ret == 0) break;
    FillEntry(entries[count], ++depth, frame, caller, ret);
    ++count;
    moved = true;
    pc = ret;
    sp = frame + kPairSize;
    frame = caller;
    inCode = codeStart < ret && ret < codeEnd;
    if (!inCode) break;
  }
  if (!moved) return;
  s.Pc = pc;
  s.Sp = sp;
  s.Fp = frame;
  s.Exact = false;
  s.FramePointer = inCode;
}

// The walk of a capture: what StoreStackEntry would keep of each position,
// without a call per position. The positions up to skipCount go to a scratch
// entry; the rest straight into the trace's next free place (a step writes
// it only when it succeeds). The whole step is inlined here, so that the
// walk's state stays in registers instead of going through memory at every
// frame.
__attribute__((noinline)) void WalkIntoTrace(const WalkState& start, uintptr_t skipCount) {
  WalkState state = start;  // our own copy, whose address is never taken
  StackEntry scratch;
  uintptr_t depth = 0;
  StackEntry* const entries = StackTrace.Entries;
  int32_t count = StackTrace.Count;
  while (count < kMaxStackEntries) {
    if (state.FramePointer && depth >= skipCount) {
      FramePointerRun(state, entries, count, depth);
      if (count == kMaxStackEntries) break;
    }
    StackEntry& place = depth < skipCount ? scratch : entries[count];
    if (!Step(state, place, ++depth)) break;
    if (depth > skipCount) ++count;
  }
  StackTrace.Count = count;
}

// --- The memos of the last walks of addresses ---
//
// A walk is a chain of loads, each waiting for the one before: from a frame
// pointer to the next, the whole way up. Most raises of a run start where an
// earlier one did (the same code raising from the same depth below the same
// callers), and so the walk of addresses keeps memos, per thread, of its
// last few walks: where each started and every stack word it read, with the
// value it found. A walk that starts in the same state as a memo's, and
// finds every one of those words unchanged, would take the very same steps
// (a step depends on nothing else but the code's call-frame information,
// which does not change for code that stays loaded) and find the very same
// addresses: those are checked all at once, without waiting for each other,
// and the memo's addresses stand for the walk. Any difference, and the next
// memo is tried; when none holds the walk is taken anew and replaces the
// memo used longest ago. Every word checked lies in the stacks of the start
// state, which are the calling thread's and are still there.
//
// A walk that read the rules of code that may be unloaded (a library opened
// after start-up) is not kept: another object loaded in its place could
// lead the same words elsewhere.

struct PairRead {
  uintptr_t At;  // a frame pointer
  uintptr_t Caller;
  uintptr_t Ret;
};

struct WordRead {
  uintptr_t At;
  uintptr_t Value;
};

// Room for every read of a walk of 49 positions and a few skipped ones; a
// walk that reads more is not kept. A step by call-frame information reads
// the return address and at most the saved frame pointer beside it (three
// words at a signal frame); most frames are found by their frame pointer.
constexpr int32_t kMemoSteps = kMaxStackEntries + 15;
constexpr int32_t kMemoWords = kMemoSteps + 16;
// Raises from this many places in turn all find their memo.
constexpr int32_t kMemoSlots = 8;

// What a lookup compares first, for every memo: kept apart from the reads,
// all together in a few cache lines.
struct MemoHead {
  bool Valid;
  uint32_t LastUse;  // the thread's clock when it last stood for a walk
  uintptr_t SkipCount;
  WalkState Start;
};

struct WalkMemo {
  int32_t PairCount;  // may go past kMemoSteps while a walk notes: then not kept
  int32_t WordCount;
  bool Stable;        // every rule the walk read is of code that stays loaded
  PairRead Pairs[kMemoSteps];
  WordRead Words[kMemoWords];
  AddressTrace Result;
};

struct WalkMemos {
  uint32_t Clock;
  // A capture is reading or writing the memos. A capture begun inside it (in
  // a signal handler) writes none, so that the one it interrupted never finds
  // the memo it reads or writes half written over, and no memo is left valid
  // with another walk's reads.
  volatile bool Noting;
  int32_t Last;  // the memo that stood for the last capture, or was made by it
  MemoHead Heads[kMemoSlots];
  WalkMemo Bodies[kMemoSlots];
};

constinit thread_local WalkMemos Memos = {};

struct NotedReads {
  WalkMemo* Into;
  __attribute__((always_inline)) uintptr_t Word(uintptr_t p) const {
    const uintptr_t value = ReadWord(p);
    const int32_t n = Into->WordCount++;
    if (n < kMemoWords) Into->Words[n] = {p, value};
    return value;
  }
  __attribute__((always_inline)) void Pair(uintptr_t frame, uintptr_t& caller,
                                           uintptr_t& ret) const {
    caller = ReadWord(frame);
    ret = ReadWord(frame + kWord);
    const int32_t n = Into->PairCount++;
    if (n < kMemoSteps) Into->Pairs[n] = {frame, caller, ret};
  }
  bool* Stable() const { return &Into->Stable; }
};

bool SameState(const WalkState& a, const WalkState& b) {
  return a.Pc == b.Pc && a.Sp == b.Sp && a.Fp == b.Fp && a.Exact == b.Exact &&
         a.FramePointer == b.FramePointer && a.Low == b.Low && a.Top == b.Top &&
         a.NextLow == b.NextLow && a.NextTop == b.NextTop;
}

// Every word that the memo's walk read still holds what it found there. The
// loads are independent of each other: the processor issues them together,
// a block at a time, so that a difference near the start (a raise from
// another place) ends the check early.
__attribute__((no_sanitize("address"))) bool MemoReadsHold(const WalkMemo& memo) {
  constexpr int32_t kBlock = 8;
  for (int32_t first = 0; first < memo.PairCount; first += kBlock) {
    const int32_t end = first + kBlock < memo.PairCount ? first + kBlock : memo.PairCount;
    __m128i diff = _mm_setzero_si128();
    for (int32_t i = first; i < end; ++i) {
      const PairRead& read = memo.Pairs[i];
      const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(read.At));
      const __m128i then = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&read.Caller));
      diff = _mm_or_si128(diff, _mm_xor_si128(now, then));
    }
    const __m128i same = _mm_cmpeq_epi8(diff, _mm_setzero_si128());
    if (_mm_movemask_epi8(same) != 0xFFFF) return false;
  }
  uintptr_t words = 0;
  for (int32_t i = 0; i < memo.WordCount; ++i) {
    const WordRead& read = memo.Words[i];
    words |= *reinterpret_cast<const uintptr_t*>(read.At) ^ read.Value;
  }
  return words == 0;
}

// The frame-pointer stretch of a capture of return addresses alone: the
// steps and checks of FramePointerStep, one store per position, from
// `frame` (whose pair must lie at or above `floor`) on, into out[0] up to
// out[room - 1]. Every step waits for the load of the one before: so the
// loop keeps all it needs in registers (a value that went through memory
// would add a store and a load to that wait). Returns how many positions it
// stored; `frame`, `floor` and `inCode` describe where it stopped, as a
// WalkState's Fp, Sp and FramePointer would.
template <class Reads>
__attribute__((noinline)) int32_t FramePointerAddresses(uintptr_t& frameIO, uintptr_t& floorIO,
                                                        uintptr_t top, uintptr_t* out,
                                                        int32_t room, bool& inCode, Reads reads) {
  const uintptr_t codeStart = CodeStart;
  const uintptr_t codeEnd = CodeEnd;
  // The pair lies below the top: frame + 16 <= top, without wrapping.
  const uintptr_t last = top >= kPairSize ? top - kPairSize : 0;
  uintptr_t frame = frameIO;
  uintptr_t floor = floorIO;
  int32_t n = 0;
  inCode = true;
  while (n < room && frame % kWord == 0 && frame >= floor && frame <= last && top >= kPairSize) {
    uintptr_t caller;
    uintptr_t ret;
    reads.Pair(frame, caller, ret);
    if (ret == 0) break;
    out[n++] = ret;
    floor = frame + kPairSize;
    frame = caller;
    if (!(codeStart < ret && ret < codeEnd)) {
      inCode = false;
      break;
    }
  }
  frameIO = frame;
  floorIO = floor;
  return n;
}

// FramePointerRun for a capture of return addresses alone.
template <class Reads>
inline __attribute__((always_inline)) void AddressRun(WalkState& s, uintptr_t* addresses,
                                                      int32_t& count, uintptr_t& depth,
                                                      Reads reads) {
  uintptr_t frame = s.Fp;
  uintptr_t floor = s.Sp > s.Low ? s.Sp : s.Low;
  bool inCode = true;
  const int32_t n = FramePointerAddresses(frame, floor, s.Top, addresses + count,
                                          kMaxStackEntries - count, inCode, reads);
  if (n == 0) return;
  count += n;
  depth += static_cast<uintptr_t>(n);
  s.Pc = addresses[count - 1];
  s.Sp = floor;
  s.Fp = frame;
  s.Exact = false;
  s.FramePointer = inCode;
}

// WalkIntoTrace for a capture of return addresses alone.
template <class Reads>
__attribute__((noinline)) void WalkAddresses(const WalkState& start, uintptr_t skipCount,
                                             AddressTrace& trace, Reads reads) {
  WalkState state = start;  // our own copy, whose address is never taken
  StackEntry scratch;
  uintptr_t depth = 0;
  uintptr_t* const addresses = trace.Addresses;
  int32_t count = 0;
  while (count < kMaxStackEntries) {
    if (state.FramePointer && depth >= skipCount) {
      AddressRun(state, addresses, count, depth, reads);
      if (count == kMaxStackEntries) break;
    }
    if (!Step(state, scratch, ++depth, reads)) break;
    if (depth > skipCount) addresses[count++] = scratch.Address;
  }
  trace.Count = count;
  trace.FirstDepth = skipCount + 1;
  trace.SecondDepth = skipCount + 2;
}

void CopyAddressTrace(const AddressTrace& from, AddressTrace& to) {
  to.Count = from.Count;
  to.FirstDepth = from.FirstDepth;
  to.SecondDepth = from.SecondDepth;
  std::memcpy(to.Addresses, from.Addresses, static_cast<size_t>(from.Count) * sizeof(uintptr_t));
}

// Sets WalkMemos::Noting for one capture and clears it on every way out.
class NotingScope {
 public:
  explicit NotingScope(WalkMemos& memos) : memos_(memos) {
    memos_.Noting = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~NotingScope() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    memos_.Noting = false;
  }
  NotingScope(const NotingScope&) = delete;
  NotingScope& operator=(const NotingScope&) = delete;

 private:
  WalkMemos& memos_;
};

// The memo that a new walk replaces: an empty one, or the one used longest ago.
int32_t MemoToReplace(const WalkMemos& memos) {
  int32_t oldest = 0;
  for (int32_t i = 0; i < kMemoSlots; ++i) {
    const MemoHead& head = memos.Heads[i];
    if (!head.Valid) return i;
    if (memos.Clock - head.LastUse > memos.Clock - memos.Heads[oldest].LastUse) oldest = i;
  }
  return oldest;
}

// The memo that holds for a walk from `state`, or -1. After the one that
// stood for the last capture (which a capture tries first), the one after
// it (raises from a few places in turn, whose memos the walks made one after
// the other), and so on round; the last one's again only `withLast`.
int32_t HoldingMemo(const WalkMemos& memos, const WalkState& state, uintptr_t skipCount,
                    bool withLast) {
  const int32_t last = memos.Last;
  for (int32_t k = 1; k < kMemoSlots + (withLast ? 1 : 0); ++k) {
    const int32_t i = (last + k) % kMemoSlots;
    const MemoHead& head = memos.Heads[i];
    if (head.Valid && head.SkipCount == skipCount && SameState(head.Start, state) &&
        MemoReadsHold(memos.Bodies[i]))
      return i;
  }
  return -1;
}

// As WalkIntoTraceFromHere, for WalkAddresses: from a memo when one holds,
// otherwise by a walk that becomes a memo.
__attribute__((noinline)) void WalkAddressesFromHere(uintptr_t skipCount, AddressTrace& trace) {
  InitTraceBounds();
  WalkState state;
  trace.Count = 0;
  if (!StartWalkAtFrame(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), state)) return;
  WalkMemos& memos = Memos;
  if (memos.Noting) {
    // Begun inside another capture, which may be reading or writing any
    // memo: this one may read them (one being written is not valid), but
    // writes none.
    const int32_t held = HoldingMemo(memos, state, skipCount, true);
    if (held >= 0) {
      CopyAddressTrace(memos.Bodies[held].Result, trace);
      return;
    }
    WalkAddresses(state, skipCount, trace, PlainReads{});
    return;
  }
  NotingScope noting(memos);
  // First the memo that stood for the last capture (raises from one place,
  // over and over), before anything else; it is already the latest used.
  const int32_t last = memos.Last;
  const MemoHead& lastHead = memos.Heads[last];
  if (lastHead.Valid && lastHead.SkipCount == skipCount && SameState(lastHead.Start, state) &&
      MemoReadsHold(memos.Bodies[last])) {
    CopyAddressTrace(memos.Bodies[last].Result, trace);
    return;
  }
  const int32_t held = HoldingMemo(memos, state, skipCount, false);
  if (held >= 0) {
    CopyAddressTrace(memos.Bodies[held].Result, trace);
    memos.Heads[held].LastUse = ++memos.Clock;
    memos.Last = held;
    return;
  }
  const int32_t slot = MemoToReplace(memos);
  MemoHead& head = memos.Heads[slot];
  WalkMemo& memo = memos.Bodies[slot];
  head.Valid = false;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  memo.PairCount = 0;
  memo.WordCount = 0;
  memo.Stable = true;
  WalkAddresses(state, skipCount, trace, NotedReads{&memo});
  // Not kept when it read more than there is room for, or read rules of
  // code that may be unloaded.
  if (!memo.Stable || memo.PairCount > kMemoSteps || memo.WordCount > kMemoWords) return;
  CopyAddressTrace(trace, memo.Result);
  head.SkipCount = skipCount;
  head.Start = state;
  head.LastUse = ++memos.Clock;
  memos.Last = slot;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  head.Valid = true;
}

}  // namespace

void ForgetWalkMemo() {
  for (MemoHead& head : Memos.Heads) head.Valid = false;
}

namespace {

// The frame that the capture's walk starts from, in place of WalkStackFrames's:
// the same number of frames lies between it and the raise, so the skip
// counts hold.
__attribute__((noinline)) void WalkIntoTraceFromHere(uintptr_t skipCount) {
  InitTraceBounds();
  WalkState state;
  if (StartWalkAtFrame(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), state))
    WalkIntoTrace(state, skipCount);
}

void StartTrace(uintptr_t firstAddr) {
  StackTrace.Count = 0;
  if (firstAddr != 0) {
    StackEntry& first = StackTrace.Entries[0];
    std::memset(&first, 0, sizeof first);
    first.Address = firstAddr;
    StackTrace.Count = 1;
  }
}

}  // namespace

__attribute__((noinline)) void CaptureStackTrace(uintptr_t skipCount, uintptr_t firstAddr) {
  const int32_t before = CountBefore();
  StartTrace(firstAddr);
  WalkIntoTraceFromHere(skipCount);
  ClearUnusedEntries(before);
}

__attribute__((noinline)) void CaptureAddressTrace(uintptr_t skipCount, AddressTrace& trace) {
  WalkAddressesFromHere(skipCount, trace);
  // Not a tail call: this frame is one of the skipCount that the walk passes.
  asm volatile("");
}

void CaptureFaultStackTrace(uintptr_t pc, uintptr_t sp, uintptr_t fp) {
  // A fault may interrupt a capture before it has set its count: this one
  // clears the whole list behind it.
  StartTrace(pc);
  InitTraceBounds();
  WalkState state;
  if (StartWalkAtFault(pc, sp, fp, state)) WalkIntoTrace(state, 0);
  ClearUnusedEntries(kMaxStackEntries);
}

uintptr_t LogicalAddress(uintptr_t addr) {
  return addr - platform::ProgramLoadAddress() - kLogicalOriginOffset;
}

}  // namespace crash
