// The stack capture of the Windows build. The frames are found from the
// image's unwind tables, the system's own way, rather than from the chain of
// saved frame pointers: the compiler may place the frame pointer anywhere in
// a frame there, and the runtime's code keeps none. Every stack read (ours
// and the unwinder's) is checked first against the walked thread's stack,
// so that garbage registers end a walk instead of faulting in it.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <cxxabi.h>
#include <exception>

#include "crash/LIUtils.h"
#include "crash/StackCapture.h"
#include "crash/UnwindWin.h"
#include "platform/Image.h"

namespace crash {

thread_local StackTraceList StackTrace;
uintptr_t CodeStart = 0;
uintptr_t CodeEnd = 0;

namespace {

constexpr uintptr_t kWord = sizeof(uintptr_t);
constexpr uintptr_t kPairSize = 2 * kWord;
// The most a routine's fixed frame may take that the checks below let the
// unwinder read above the stack pointer before it knows the frame's size.
constexpr uintptr_t kUnwindReach = 64 * 1024;
// The frames of the runtime's raise machinery above the hook that a raise
// capture looks through for __cxa_throw.
constexpr int kRaiseSearchDepth = 12;
// No code lies below this address.
constexpr uintptr_t kLowestCode = 0x10000;

std::atomic<bool> BoundsKnown{false};

uintptr_t ReadWord(uintptr_t p) { return *reinterpret_cast<const uintptr_t*>(p); }

bool InCode(uintptr_t p) { return CodeStart < p && p < CodeEnd; }

bool InStack(const WalkState& s, uintptr_t p) {
  const uintptr_t floor = s.Sp > s.Low ? s.Sp : s.Low;
  return p % kWord == 0 && p >= floor && p < s.Top && s.Top - p >= kWord;
}

void FillEntry(StackEntry& entry, uintptr_t depth, uintptr_t frame, uintptr_t caller,
               uintptr_t ret) {
  entry.Depth = depth;
  entry.Frame = frame;
  entry.ArgsPtr = frame + kPairSize;
  entry.CallerFrame = caller;
  entry.Address = ret;
  entry.FrameSize = caller - frame;
  entry.ArgWords = (entry.FrameSize - kPairSize) / kWord;
}

// The unwind information of `function`: whether its frame is addressed
// through a frame register (then the unwinder reads through that register,
// which must be checked too).
bool UsesFrameRegister(DWORD64 imageBase, const RUNTIME_FUNCTION* function) {
  if (function->UnwindData & 1) return false;  // an entry chained to another: no own frame
  const auto* info = reinterpret_cast<const uint8_t*>(imageBase + function->UnwindData);
  return (info[3] & 0x0F) != 0;
}

// The start of the routine that executes at `pc`; 0 when the tables name none.
uintptr_t RoutineStart(uintptr_t pc) {
  DWORD64 imageBase = 0;
  const RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(pc, &imageBase, nullptr);
  return function ? static_cast<uintptr_t>(imageBase + function->BeginAddress) : 0;
}

// One step from the frame at `s` to its caller; writes `entry` (as position
// `depth`) only when it succeeds.
bool Step(WalkState& s, StackEntry& entry, uintptr_t depth) {
  if (s.Pc == 0 || !InStack(s, s.Sp)) return false;
  // A return address may be the first byte after a call that ends its
  // routine: the call itself says which routine the frame belongs to.
  const uintptr_t lookup = s.Exact ? s.Pc : s.Pc - 1;
  DWORD64 imageBase = 0;
  PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(lookup, &imageBase, nullptr);
  uintptr_t ret = 0;
  uintptr_t sp = 0;
  uintptr_t fp = s.Fp;
  if (function == nullptr) {
    // A leaf routine (or an address where no code is: a call through a null
    // pointer): the return address is at the top of the stack.
    ret = ReadWord(s.Sp);
    sp = s.Sp + kWord;
  } else {
    // The unwinder reads the frame through the stack pointer or the frame
    // register: both must lie in the stack, far enough below its top.
    if (s.Top - s.Sp < kPairSize) return false;
    if (UsesFrameRegister(imageBase, function) &&
        (s.Fp < s.Sp || s.Fp >= s.Top || s.Fp - s.Sp > kUnwindReach))
      return false;
    CONTEXT context;
    std::memset(&context, 0, sizeof context);
    context.Rip = s.Pc;
    context.Rsp = s.Sp;
    context.Rbp = s.Fp;
    PVOID handlerData = nullptr;
    DWORD64 establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, s.Pc, function, &context, &handlerData,
                     &establisher, nullptr);
    ret = context.Rip;
    sp = context.Rsp;
    fp = context.Rbp;
  }
  // A frame that does not rise, or leaves the stack, ends the chain.
  if (ret == 0 || sp <= s.Sp || sp > s.Top) return false;
  FillEntry(entry, depth, sp - kPairSize, fp, ret);
  s.Pc = ret;
  s.Sp = sp;
  s.Fp = fp;
  s.Exact = false;
  s.FramePointer = InCode(ret);
  return true;
}

// The walk of a capture into `list`: positions up to skipCount go to a
// scratch entry, the rest into the list's next free place.
void WalkInto(StackTraceList& list, const WalkState& start, uintptr_t skipCount) {
  WalkState state = start;
  StackEntry scratch;
  uintptr_t depth = 0;
  int32_t count = list.Count;
  while (count < kMaxStackEntries) {
    StackEntry& place = depth < skipCount ? scratch : list.Entries[count];
    if (!Step(state, place, ++depth)) break;
    // Past a routine without unwind information that is no leaf (the stack
    // probe that a stack overflow faults in) the walk reads words that are
    // no return addresses until it finds one: the lowest 64 KiB of the
    // address space are never mapped, so nothing there is code.
    if (depth > skipCount && place.Address >= kLowestCode) ++count;
  }
  list.Count = count;
}

void StartList(StackTraceList& list, uintptr_t firstAddr) {
  std::memset(&list, 0, sizeof list);
  if (firstAddr != 0) {
    list.Entries[0].Address = firstAddr;
    list.Count = 1;
  }
}

void PlaceOnStack(WalkState& state) {
  // The thread's committed stack: everything between its lowest committed
  // address and the top is readable.
  if (!platform::CurrentThreadStack(state.Low, state.Top)) state.Low = state.Top = 0;
  state.NextLow = state.NextTop = 0;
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

bool StartWalkAtFault(uintptr_t pc, uintptr_t sp, uintptr_t fp, WalkState& state) {
  state.Pc = pc;
  state.Sp = sp;
  state.Fp = fp;
  state.Exact = true;
  state.FramePointer = false;
  PlaceOnStack(state);
  return sp >= state.Low && sp < state.Top;
}

bool StartWalkAtContext(const CONTEXT& context, WalkState& state) {
  return StartWalkAtFault(context.Rip, context.Rsp, context.Rbp, state);
}

__attribute__((noinline)) void WalkStackFrames(StackEntryProc proc, uintptr_t userValue) {
  StackEntry entry;
  std::memset(&entry, 0, sizeof entry);
  InitTraceBounds();
  CONTEXT context;
  RtlCaptureContext(&context);
  WalkState state;
  if (!StartWalkAtContext(context, state)) return;
  // The registers are this routine's own: its first step gives its return
  // address into the caller, the first position reported.
  while (NextStackFrame(state, entry)) {
    if (!proc(entry, userValue)) break;
  }
}

bool StoreStackEntry(const StackEntry& entry, uintptr_t skipCount) {
  if (StackTrace.Count >= kMaxStackEntries) return false;
  if (entry.Depth > skipCount) StackTrace.Entries[StackTrace.Count++] = entry;
  return true;
}

void CaptureInto(StackTraceList& list, const WalkState& state, uintptr_t skipCount,
                 uintptr_t firstAddr) {
  StartList(list, firstAddr);
  WalkInto(list, state, skipCount);
}

__attribute__((noinline)) void CaptureStackTrace(uintptr_t skipCount, uintptr_t firstAddr) {
  InitTraceBounds();
  CONTEXT context;
  RtlCaptureContext(&context);
  WalkState state;
  StartList(StackTrace, firstAddr);
  // From this routine's own registers: its frame is position 1, as the
  // walker's own frame is in WalkStackFrames.
  if (StartWalkAtContext(context, state)) WalkInto(StackTrace, state, skipCount);
}

void CaptureFaultStackTrace(uintptr_t pc, uintptr_t sp, uintptr_t fp) {
  InitTraceBounds();
  WalkState state;
  StartList(StackTrace, pc);
  if (StartWalkAtFault(pc, sp, fp, state)) WalkInto(StackTrace, state, 0);
}

__attribute__((noinline)) bool CaptureRaiseStackTrace() {
  InitTraceBounds();
  CONTEXT context;
  RtlCaptureContext(&context);
  WalkState state;
  if (!StartWalkAtContext(context, state)) return false;
  const uintptr_t throwStart = reinterpret_cast<uintptr_t>(&__cxxabiv1::__cxa_throw);
  const uintptr_t rethrowStart = reinterpret_cast<uintptr_t>(&__cxxabiv1::__cxa_rethrow);
  const uintptr_t rethrowPtrStart =
      reinterpret_cast<uintptr_t>(static_cast<void (*)(std::exception_ptr)>(&std::rethrow_exception));
  const uintptr_t faultStart = reinterpret_cast<uintptr_t>(&RaiseSystemException);
  // Up through the hook and the runtime to the frame of __cxa_throw; the
  // position after it is the routine that threw.
  StackEntry entry;
  std::memset(&entry, 0, sizeof entry);
  bool found = false;
  for (int i = 0; i < kRaiseSearchDepth && !found; ++i) {
    if (!NextStackFrame(state, entry)) break;
    const uintptr_t routine = RoutineStart(state.Pc - 1);
    if (routine == rethrowStart || routine == rethrowPtrStart) return false;
    found = routine == throwStart;
  }
  if (!found) {
    // Raised some other way: everything above the hook is kept.
    CaptureStackTrace(3, 0);
    return true;
  }
  WalkState thrower = state;
  StackEntry peek = entry;
  if (NextStackFrame(thrower, peek) && RoutineStart(thrower.Pc - 1) == faultStart) return false;
  StartList(StackTrace, 0);
  WalkInto(StackTrace, state, 0);
  return true;
}

uintptr_t LogicalAddress(uintptr_t addr) {
  return addr - platform::ProgramLoadAddress() - kLogicalOriginOffset;
}

}  // namespace crash
