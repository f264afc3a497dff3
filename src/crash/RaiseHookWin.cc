// Raise interception on Windows: the program's import of kernel32's
// RaiseException, through which the C++ runtime raises every language
// exception, is redirected to HookedRaiseException; faults are announced by
// the chained exception-object mapper as on every platform.
#include <windows.h>

#include <cxxabi.h>
#include <unwind.h>

#include "crash/ImportHook.h"
#include "crash/RaiseHook.h"
#include "crash/StackCapture.h"
#include "crash/UnwindWin.h"

namespace crash {

extern "C" {
RaiseNotifyProcType RaiseNotifyProc = nullptr;
void* OrigRaiseException = nullptr;
}
ExceptObjMapperProc PrevObjMapper = nullptr;

thread_local bool CaptureBusy = false;
RaiseNotifyProcType PrevRaiseNotifyProc = nullptr;

namespace {

bool InterceptionStarted = false;
bool CaptureStarted = false;

using RaiseExceptionProc = void(WINAPI*)(DWORD, DWORD, DWORD, const ULONG_PTR*);

// The runtime's exception header class of a thrown object ("GNUCC++\0"); a
// rethrown exception_ptr carries a dependent header ("GNUCC++\1"), which is
// not followed by the object.
constexpr uint64_t kPrimaryExceptionClass = 0x474E5543432B2B00;

// The thrown object of a language raise: it follows the runtime's unwind
// header, whose address is the raise's one argument.
void* ThrownObject(uint32_t argumentCount, const uintptr_t* arguments) {
  if (argumentCount < 1 || arguments == nullptr || arguments[0] == 0) return nullptr;
  auto* header = reinterpret_cast<_Unwind_Exception*>(arguments[0]);
  if (header->exception_class != kPrimaryExceptionClass) return nullptr;
  return header + 1;
}

}  // namespace

extern "C" __attribute__((noinline)) void HookedRaiseException(uint32_t code, uint32_t flags,
                                                               uint32_t argumentCount,
                                                               const uintptr_t* arguments) {
  if (code == kLanguageRaiseCode && RaiseNotifyProc != nullptr) {
    RaiseNotifyProc(ThrownObject(argumentCount, arguments),
                    reinterpret_cast<uintptr_t>(__builtin_return_address(0)), false);
  }
  reinterpret_cast<RaiseExceptionProc>(OrigRaiseException)(
      code, flags, argumentCount, reinterpret_cast<const ULONG_PTR*>(arguments));
}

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
  // Whatever is raised in here is not the error being raised: it ends here,
  // and the raise in progress goes on with what was captured.
  try {
    const SystemExceptionRecord* fault = isSystem ? CurrentSystemException() : nullptr;
    if (fault != nullptr && fault->ExceptionAddress == raiseAddr) {
      CaptureFaultStackTrace(fault->ExceptionAddress, fault->Sp, fault->Fp);
    } else if (isSystem) {
      CaptureStackTrace(kSystemSkipCount, raiseAddr);
    } else {
      // The hook sits below the runtime's own raise routines: the capture
      // finds the routine that threw above them.
      CaptureRaiseStackTrace();
    }
    if (PrevRaiseNotifyProc) PrevRaiseNotifyProc(raisedObj, raiseAddr, isSystem);
  } catch (...) {
  }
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
