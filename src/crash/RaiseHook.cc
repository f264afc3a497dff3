// Raise interception and capture, the same on every platform but for the
// hook itself (RaiseHook.S; RaiseHookWin.cc) and where a language raise's
// capture begins.
#include "crash/RaiseHook.h"

#include <cxxabi.h>

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include "crash/ImportHook.h"
#include "crash/StackCapture.h"
#ifdef _WIN32
#include "crash/UnwindWin.h"
#else
#include "crash/CallFrameInfo.h"
#endif

namespace crash {

extern "C" {
RaiseNotifyProcType RaiseNotifyProc = nullptr;
void* OrigRaiseException = nullptr;
RaiseDestroyType (*RaiseDestroyProc)(void*, RaiseDestroyType) = nullptr;
}
ExceptObjMapperProc PrevObjMapper = nullptr;

constinit thread_local AddressTrace RaiseTrace = {};
thread_local bool CaptureBusy = false;
thread_local const void* StackTraceObject = nullptr;
RaiseNotifyProcType PrevRaiseNotifyProc = nullptr;

namespace {

bool InterceptionStarted = false;
bool CaptureStarted = false;
RaiseDestroyType (*PrevRaiseDestroyProc)(void*, RaiseDestroyType) = nullptr;

// The object whose raise this thread has just captured, until its trace is
// kept (or the next capture): KeepTraceWithObject keeps only a trace that
// was taken for the very object it is handed.
thread_local const void* JustCaptured = nullptr;

// One trace kept with its object.
struct KeptTrace {
  std::atomic<const void*> Object{nullptr};  // null: free
  RaiseDestroyType Destroy = nullptr;        // the object's own destructor
  AddressTrace Trace = {};
};

KeptTrace Kept[kKeptTraceSlots];

// The destructor an object with a kept trace is raised with, one per slot:
// frees the slot, then destroys the object as its own destructor would.
template <int32_t Slot>
void DestroyKept(void* object) {
  KeptTrace& kept = Kept[Slot];
  const RaiseDestroyType destroy = kept.Destroy;
  kept.Object.store(nullptr, std::memory_order_release);
  if (destroy != nullptr) destroy(object);
}

template <int32_t... Slot>
constexpr std::array<RaiseDestroyType, sizeof...(Slot)> MakeDestroyers(
    std::integer_sequence<int32_t, Slot...>) {
  return {&DestroyKept<Slot>...};
}

constexpr std::array<RaiseDestroyType, kKeptTraceSlots> KeptDestroyers =
    MakeDestroyers(std::make_integer_sequence<int32_t, kKeptTraceSlots>());

// Where the search for a free slot starts: spread by the object's address,
// so that threads raising at once seldom meet on one slot.
uint32_t FirstSlotFor(const void* object) {
  const uint64_t bits = reinterpret_cast<uintptr_t>(object) >> 4;
  return static_cast<uint32_t>((bits * 0x9E3779B97F4A7C15ull) >> 58) % kKeptTraceSlots;
}

}  // namespace

__attribute__((noinline)) RaisedObject HookedObjMapper(const SystemExceptionRecord& record) {
  RaisedObject raised = PrevObjMapper(record);
  if (RaiseNotifyProc) {
    RaiseNotifyProc(raised.Object, record.ExceptionAddress, true);
    if (RaiseDestroyProc != nullptr && raised.Object != nullptr)
      raised.Destroy = RaiseDestroyProc(raised.Object, raised.Destroy);
  }
  return raised;
}

void StartRaiseInterception() {
  if (InterceptionStarted) return;
  InterceptionStarted = true;
  PrevObjMapper = ExceptObjMapper;
  ExceptObjMapper = HookedObjMapper;
  // Without the redirection language raises go untraced; faults still are.
  HookImport(kRaiseModule, kRaiseProcName, reinterpret_cast<void*>(&HookedRaiseException),
             OrigRaiseException);
}

void StopRaiseInterception() {
  if (!InterceptionStarted) return;
  InterceptionStarted = false;
  UnhookImport(kRaiseModule, kRaiseProcName, reinterpret_cast<void*>(&HookedRaiseException),
               OrigRaiseException);
  ExceptObjMapper = PrevObjMapper;
  PrevObjMapper = nullptr;
}

namespace {

// Holds CaptureBusy for one capture and clears it on every way out.
class BusyScope {
 public:
  BusyScope() { CaptureBusy = true; }
  ~BusyScope() { CaptureBusy = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

}  // namespace

__attribute__((noinline)) void CaptureOnRaise(void* raisedObj, uintptr_t raiseAddr,
                                              bool isSystem) {
  if (CaptureBusy) return;
  BusyScope busy;
  // Whatever is raised in here (a fault in the walk, an exception of the
  // chained notification) is not the error being raised: it must neither
  // take that error's place, whose object would be lost, nor leave capture
  // off for the rest of the run. It ends here, and the raise in progress
  // goes on with what was captured.
  try {
    const SystemExceptionRecord* fault = isSystem ? CurrentSystemException() : nullptr;
    if (fault != nullptr && fault->ExceptionAddress == raiseAddr) {
      // From the fault's own registers: exact however the fault is handled,
      // and through the signal frame without having to cross it.
      CaptureFaultStackTrace(fault->ExceptionAddress, fault->Sp, fault->Fp);
      ListToAddressTrace(StackTrace, RaiseTrace);
    } else if (isSystem) {
      CaptureStackTrace(kSystemSkipCount, raiseAddr);
      ListToAddressTrace(StackTrace, RaiseTrace);
    } else {
#ifdef _WIN32
      // The hook sits below the runtime's own raise routines: the capture
      // finds the routine that threw above them.
      if (CaptureRaiseStackTrace()) ListToAddressTrace(StackTrace, RaiseTrace);
#else
      // Every throw comes here, the ones caught a moment later included: the
      // addresses alone, the cheapest capture there is.
      CaptureAddressTrace(kRaiseSkipCount, RaiseTrace);
#endif
    }
    StackTraceObject = raisedObj;
    JustCaptured = raisedObj;
    if (PrevRaiseNotifyProc) PrevRaiseNotifyProc(raisedObj, raiseAddr, isSystem);
  } catch (abi::__forced_unwind&) {
    throw;  // a thread being cancelled must go on unwinding
  } catch (...) {
  }
}

RaiseDestroyType KeepTraceWithObject(void* raisedObj, RaiseDestroyType destroy) {
  if (raisedObj == nullptr || raisedObj != JustCaptured) return destroy;
  JustCaptured = nullptr;
  const uint32_t first = FirstSlotFor(raisedObj);
  for (uint32_t i = 0; i < kKeptTraceSlots; ++i) {
    const uint32_t index = (first + i) % kKeptTraceSlots;
    KeptTrace& kept = Kept[index];
    const void* expected = nullptr;
    if (kept.Object.load(std::memory_order_relaxed) != nullptr ||
        !kept.Object.compare_exchange_strong(expected, raisedObj, std::memory_order_acquire,
                                             std::memory_order_relaxed))
      continue;
    // Nobody else reads the slot before the object is raised.
    const int32_t count = RaiseTrace.Count;
    kept.Destroy = destroy;
    kept.Trace.Count = count;
    kept.Trace.FirstDepth = RaiseTrace.FirstDepth;
    kept.Trace.SecondDepth = RaiseTrace.SecondDepth;
    std::memcpy(kept.Trace.Addresses, RaiseTrace.Addresses,
                static_cast<size_t>(count) * sizeof(uintptr_t));
    // The object's trace is in the slot now: RaiseTrace stands for it no
    // longer, however long it stays this thread's latest.
    StackTraceObject = nullptr;
    return KeptDestroyers[index];
  }
  return destroy;
}

bool IsKeptTraceDestroyer(RaiseDestroyType destroy) {
  for (RaiseDestroyType kept : KeptDestroyers)
    if (kept == destroy) return true;
  return false;
}

bool TraceOfException(const void* object, StackTraceList& trace) {
  if (object == nullptr) return false;
  for (KeptTrace& kept : Kept) {
    if (kept.Object.load(std::memory_order_acquire) != object) continue;
    AddressTraceToList(kept.Trace, trace);
    return true;
  }
  if (object != StackTraceObject) return false;
  AddressTraceToList(RaiseTrace, trace);
  return true;
}

void LatestRaiseTrace(StackTraceList& trace) { AddressTraceToList(RaiseTrace, trace); }

int32_t KeptTraceCount() {
  int32_t count = 0;
  for (const KeptTrace& kept : Kept)
    if (kept.Object.load(std::memory_order_relaxed) != nullptr) ++count;
  return count;
}

void StartRaiseCapture() {
  if (CaptureStarted) return;
  CaptureStarted = true;
#ifndef _WIN32
  // What is loaded now stays: the captures at every raise may keep the
  // call-frame rules and walks that go through it.
  PinLoadedCode();
#endif
  PrevRaiseNotifyProc = RaiseNotifyProc;
  RaiseNotifyProc = CaptureOnRaise;
  PrevRaiseDestroyProc = RaiseDestroyProc;
  RaiseDestroyProc = KeepTraceWithObject;
}

void StopRaiseCapture() {
  if (!CaptureStarted) return;
  CaptureStarted = false;
  RaiseNotifyProc = PrevRaiseNotifyProc;
  PrevRaiseNotifyProc = nullptr;
  RaiseDestroyProc = PrevRaiseDestroyProc;
  PrevRaiseDestroyProc = nullptr;
}

}  // namespace crash
