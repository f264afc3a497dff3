#include "crash/RaiseHook.h"

#include "crash/ImportHook.h"
#include "crash/StackCapture.h"

RaiseNotifyProcType RaiseNotifyProc = nullptr;
void* OrigRaiseException = nullptr;
ExceptObjMapperProc PrevObjMapper = nullptr;

bool CaptureBusy = false;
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

__attribute__((noinline)) void CaptureOnRaise(void* raisedObj, uintptr_t raiseAddr,
                                              bool isSystem) {
  if (CaptureBusy) return;
  CaptureBusy = true;
  if (isSystem) {
    CaptureStackTrace(kSystemSkipCount, raiseAddr);
  } else {
    CaptureStackTrace(kRaiseSkipCount, 0);
  }
  if (PrevRaiseNotifyProc) {
    // A notification must not take the place of the exception being raised
    // (whose object would be lost) nor leave capture off for the rest of the
    // run: whatever escapes the chained routine ends here.
    try {
      PrevRaiseNotifyProc(raisedObj, raiseAddr, isSystem);
    } catch (...) {
    }
  }
  CaptureBusy = false;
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
