// The raise hook of the Windows build: the program's import of kernel32's
// RaiseException, through which the C++ runtime raises every language
// exception, is redirected here (RaiseHook.cc, shared by both builds, does
// the redirection, the mapper's chaining and the capture).
#include <windows.h>

#include <unwind.h>

#include "crash/CxxExceptionWin.h"
#include "crash/RaiseHook.h"

namespace crash {

namespace {

using RaiseExceptionProc = void(WINAPI*)(DWORD, DWORD, DWORD, const ULONG_PTR*);

// A language raise's one argument is the address of the runtime's unwind
// header.
_Unwind_Exception* UnwindHeader(uint32_t argumentCount, const uintptr_t* arguments) {
  if (argumentCount < 1 || arguments == nullptr || arguments[0] == 0) return nullptr;
  return reinterpret_cast<_Unwind_Exception*>(arguments[0]);
}

// A C++ object raised again: a throw; statement raises the object's own
// header again, its handler count negated (it was caught, so the count was
// not 0); std::rethrow_exception raises a dependent header.
bool IsRethrow(_Unwind_Exception* unwind) {
  if (unwind == nullptr) return false;
  if (unwind->exception_class == kDependentExceptionClass) return true;
  return unwind->exception_class == kPrimaryExceptionClass &&
         HeaderOfUnwind(unwind)->handlerCount != 0;
}

}  // namespace

extern "C" __attribute__((noinline)) void HookedRaiseException(uint32_t code, uint32_t flags,
                                                               uint32_t argumentCount,
                                                               const uintptr_t* arguments) {
  _Unwind_Exception* unwind =
      code == kLanguageRaiseCode ? UnwindHeader(argumentCount, arguments) : nullptr;
  // A rethrow is not announced, as on Linux, where it never passes
  // __cxa_throw: nothing new is raised, the trace is the first raise's, and
  // the thread's latest trace stays the latest capture's.
  if (code == kLanguageRaiseCode && RaiseNotifyProc != nullptr && !IsRethrow(unwind)) {
    CxaException* header = unwind != nullptr && unwind->exception_class == kPrimaryExceptionClass
                               ? HeaderOfUnwind(unwind)
                               : nullptr;
    void* thrown = header != nullptr ? header + 1 : nullptr;
    RaiseNotifyProc(thrown, reinterpret_cast<uintptr_t>(__builtin_return_address(0)), false);
    // The object's first raise hands its destructor over, as __cxa_throw's
    // hook does on Linux: the runtime calls whatever the header holds when
    // the object goes. A fault's object comes with the stand-in already (the
    // mapper handed it over), and keeps the slot it has. Until the object is
    // first caught no other thread can reach it, so the header is this
    // thread's to change.
    if (header != nullptr && RaiseDestroyProc != nullptr &&
        !IsKeptTraceDestroyer(header->exceptionDestructor))
      header->exceptionDestructor = RaiseDestroyProc(thrown, header->exceptionDestructor);
  }
  reinterpret_cast<RaiseExceptionProc>(OrigRaiseException)(
      code, flags, argumentCount, reinterpret_cast<const ULONG_PTR*>(arguments));
}

}  // namespace crash
