// The raise hook of the Windows build: the program's import of kernel32's
// RaiseException, through which the C++ runtime raises every language
// exception, is redirected here (RaiseHook.cc, shared by both builds, does
// the redirection, the mapper's chaining and the capture).
#include <windows.h>

#include <unwind.h>

#include "crash/RaiseHook.h"

namespace crash {

namespace {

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

}  // namespace crash
