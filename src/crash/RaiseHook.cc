// Raise interception and capture, the same on every platform but for the
// hook itself (RaiseHook.S; RaiseHookWin.cc) and where a language raise's
// capture begins.
#include "crash/RaiseHook.h"

#include <cxxabi.h>

#include "crash/ImportHook.h"
#include "crash/StackCapture.h"
#ifdef _WIN32
#include "crash/UnwindWin.h"
#endif

namespace crash {

extern "C" {
RaiseNotifyProcType RaiseNotifyProc = nullptr;
void* OrigRaiseException = nullptr;
}
ExceptObjMapperProc PrevObjMapper = nullptr;

thread_local bool CaptureBusy = false;
thread_local const void* StackTraceObject = nullptr;
RaiseNotifyProcType PrevRaiseNotifyProc = nullptr;

namespace {

bool InterceptionStarted = false;
bool CaptureStarted = false;

}  // namespace

__attribute__((noinline)) RaisedObject HookedObjMapper(const SystemExceptionRecord& record) {
  RaisedObject raised = PrevObjMapper(record);
  if (RaiseNotifyProc) RaiseNotifyProc(raised.Object, record.ExceptionAddress, true);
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
    } else if (isSystem) {
      CaptureStackTrace(kSystemSkipCount, raiseAddr);
    } else {
#ifdef _WIN32
      // The hook sits below the runtime's own raise routines: the capture
      // finds the routine that threw above them.
      CaptureRaiseStackTrace();
#else
      CaptureStackTrace(kRaiseSkipCount, 0);
#endif
    }
    StackTraceObject = raisedObj;
    if (PrevRaiseNotifyProc) PrevRaiseNotifyProc(raisedObj, raiseAddr, isSystem);
  } catch (abi::__forced_unwind&) {
    throw;  // a thread being cancelled must go on unwinding
  } catch (...) {
  }
}

const StackTraceList* TraceOfException(const void* object) {
  return object != nullptr && object == StackTraceObject ? &StackTrace : nullptr;
}

void StartRaiseCapture() {
  if (CaptureStarted) return;
  CaptureStarted = true;
  PrevRaiseNotifyProc = RaiseNotifyProc;
  RaiseNotifyProc = CaptureOnRaise;
}

void StopRaiseCapture() {
  if (!CaptureStarted) return;
  CaptureStarted = false;
  RaiseNotifyProc = PrevRaiseNotifyProc;
  PrevRaiseNotifyProc = nullptr;
}

}  // namespace crash
