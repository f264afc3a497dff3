#include "crash/SystemExceptions.h"

#include <csignal>
#include <cxxabi.h>
#include <exception>
#include <new>

#include "crash/Exceptions.h"
#include "platform/Image.h"
#include "platform/Signals.h"

ExceptObjMapperProc ExceptObjMapper = MapSystemException;

// The routine that the faulting code is made to call: it realigns the stack
// and calls RaiseSystemException (SystemExceptions.S).
extern "C" void SystemExceptionTrampoline();
extern "C" [[noreturn]] void RaiseSystemException();

namespace {

using RaiseProcType = void (*)(void*, std::type_info*, void (*)(void*));

bool Started = false;
// The language's raise routine as the program is bound to it, called
// directly rather than through the program's import slot, so that a thrown
// fault is not announced a second time by whoever stands in that slot.
RaiseProcType RaiseProc = nullptr;
uintptr_t CodeLow = 0;
uintptr_t CodeHigh = 0;

thread_local SystemExceptionRecord PendingFault;
SystemExceptionRecord FatalFault;
bool HaveFatalFault = false;

// A memory fault this close to the stack pointer is the stack running out.
constexpr uintptr_t kStackOverflowReach = 64 * 1024;

bool NearStackPointer(uintptr_t addr, uintptr_t sp) {
  return addr <= sp ? sp - addr <= kStackOverflowReach : addr - sp <= kStackOverflowReach;
}

template <typename T>
void DestroyObject(void* object) {
  static_cast<T*>(object)->~T();
}

template <typename T>
RaisedObject MakeRaised(const SystemExceptionRecord& record) {
  void* memory = __cxxabiv1::__cxa_allocate_exception(sizeof(T));
  try {
    new (memory) T(SystemExceptionMessage(record), record.ExceptionAddress);
  } catch (...) {
    __cxxabiv1::__cxa_free_exception(memory);
    throw;
  }
  return {memory, const_cast<std::type_info*>(&typeid(T)), DestroyObject<T>};
}

// Pointer-wide upper-case hexadecimal, as addresses appear in the messages.
std::string Hex(uintptr_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(2 * sizeof value, '0');
  for (size_t i = text.size(); i-- > 0; value >>= 4) text[i] = kDigits[value & 0xF];
  return text;
}

const char* AccessName(const SystemExceptionRecord& record) {
  if (record.Execute) return "Execute";
  return record.Write ? "Write" : "Read";
}

__attribute__((noinline)) [[noreturn]] void RaiseFatalSystemException(
    const SystemExceptionRecord& record) {
  FatalFault = record;
  HaveFatalFault = true;
  ExceptObjMapper(record);
  std::terminate();
}

// Runs on the signal stack for every fault.
uintptr_t HandleSystemFault(const platform::FaultInfo& fault) {
  SystemExceptionRecord record{};
  record.Signal = fault.Signal;
  record.Code = fault.Code;
  record.ExceptionAddress = fault.Pc;
  record.FaultAddress = fault.Address;
  record.Write = fault.Write;
  record.Execute = fault.Execute;
  record.StackOverflow = fault.Signal == SIGSEGV && NearStackPointer(fault.Address, fault.Sp);
  // Only the program's own code is built to throw from any instruction.
  bool ownCode = fault.Pc >= CodeLow && fault.Pc < CodeHigh;
  record.Fatal = record.StackOverflow || !ownCode || RaiseProc == nullptr;
  if (record.Fatal) RaiseFatalSystemException(record);
  PendingFault = record;
  return reinterpret_cast<uintptr_t>(&SystemExceptionTrampoline);
}

}  // namespace

extern "C" [[noreturn]] void RaiseSystemException() {
  SystemExceptionRecord record = PendingFault;
  RaisedObject raised = ExceptObjMapper(record);
  if (!raised.Object) std::terminate();
  RaiseProc(raised.Object, raised.Type, raised.Destroy);
  std::terminate();  // the raise routine does not come back
}

RaisedObject MapSystemException(const SystemExceptionRecord& record) {
  if (record.Fatal) return {nullptr, nullptr, nullptr};
  switch (record.Signal) {
    case SIGSEGV:
      return MakeRaised<EAccessViolation>(record);
    case SIGBUS:
      return MakeRaised<EBusError>(record);
    case SIGILL:
      if (record.Code == ILL_PRVOPC || record.Code == ILL_PRVREG) {
        return MakeRaised<EPrivilege>(record);
      }
      return MakeRaised<EIllegalInstruction>(record);
    case SIGFPE:
      switch (record.Code) {
        case FPE_INTDIV: return MakeRaised<EDivByZero>(record);
        case FPE_INTOVF: return MakeRaised<EIntOverflow>(record);
        case FPE_FLTDIV: return MakeRaised<EZeroDivide>(record);
        case FPE_FLTOVF: return MakeRaised<EOverflow>(record);
        case FPE_FLTUND: return MakeRaised<EUnderflow>(record);
        case FPE_FLTINV: return MakeRaised<EInvalidOp>(record);
        default: return MakeRaised<EMathError>(record);
      }
    default:
      return MakeRaised<EExternal>(record);
  }
}

const char* SystemExceptionClassName(const SystemExceptionRecord& record) {
  if (record.StackOverflow) return "EStackOverflow";
  switch (record.Signal) {
    case SIGSEGV: return "EAccessViolation";
    case SIGBUS: return "EBusError";
    case SIGILL:
      return record.Code == ILL_PRVOPC || record.Code == ILL_PRVREG ? "EPrivilege"
                                                                    : "EIllegalInstruction";
    case SIGFPE:
      switch (record.Code) {
        case FPE_INTDIV: return "EDivByZero";
        case FPE_INTOVF: return "EIntOverflow";
        case FPE_FLTDIV: return "EZeroDivide";
        case FPE_FLTOVF: return "EOverflow";
        case FPE_FLTUND: return "EUnderflow";
        case FPE_FLTINV: return "EInvalidOp";
        default: return "EMathError";
      }
    default: return "EExternal";
  }
}

std::string SystemExceptionMessage(const SystemExceptionRecord& record) {
  std::string at = Hex(record.ExceptionAddress);
  if (record.StackOverflow) return "Stack overflow at address " + at;
  switch (record.Signal) {
    case SIGSEGV:
      return "Access violation at address " + at + ". " + AccessName(record) + " of address " +
             Hex(record.FaultAddress);
    case SIGBUS:
      return "Bus error at address " + at + ". " + AccessName(record) + " of address " +
             Hex(record.FaultAddress);
    case SIGILL:
      return record.Code == ILL_PRVOPC || record.Code == ILL_PRVREG
                 ? "Privileged instruction at address " + at
                 : "Illegal instruction at address " + at;
    case SIGFPE:
      switch (record.Code) {
        case FPE_INTDIV: return "Division by zero at address " + at;
        case FPE_INTOVF: return "Integer overflow at address " + at;
        case FPE_FLTDIV: return "Floating point division by zero at address " + at;
        case FPE_FLTOVF: return "Floating point overflow at address " + at;
        case FPE_FLTUND: return "Floating point underflow at address " + at;
        case FPE_FLTINV: return "Invalid floating point operation at address " + at;
        default: return "Floating point exception at address " + at;
      }
    default: return "External exception at address " + at;
  }
}

const SystemExceptionRecord* FatalSystemException() {
  return HaveFatalFault ? &FatalFault : nullptr;
}

void StartExceptionSupport() {
  if (Started) return;
  Started = true;
  RaiseProc = reinterpret_cast<RaiseProcType>(platform::GlobalProcAddress("__cxa_throw"));
  platform::ProgramCodeRange(CodeLow, CodeHigh);
  ExceptObjMapper = MapSystemException;
  platform::InstallFaultHandlers(HandleSystemFault);
}

void StopExceptionSupport() {
  if (!Started) return;
  Started = false;
  platform::RemoveFaultHandlers();
}
