#include "crash/SystemExceptions.h"

#include <atomic>
#include <csignal>
#include <iterator>
#include <cxxabi.h>
#include <exception>
#include <new>

#include "crash/Exceptions.h"
#include "crash/FatalReport.h"
#include "platform/Image.h"
#include "platform/Signals.h"

namespace crash {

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
std::atomic<bool> FatalFaultClaimed{false};
std::atomic<bool> HaveFatalFault{false};
thread_local const SystemExceptionRecord* MappingFault = nullptr;
thread_local bool ThrowsFaults = false;
// Set while this thread's handler decides; a fault meanwhile is the
// handler's own and can only take the fatal path.
thread_local bool Deciding = false;

// A fault can be thrown only from a stack that is the thread's own: the
// call to the trampoline is pushed there.
bool OnOwnStack(uintptr_t sp) {
  const platform::StackRange stack = platform::ThreadStack();
  return stack.Top != 0 && sp > stack.Low + 2 * sizeof(uintptr_t) && sp <= stack.Top;
}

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

// Every fault the program turns into an exception: signal and code, the
// exception's class, and the message. Rows are tried in order; the last
// matches everything.
const FaultKind kFaultKindTable[] = {
    {SIGSEGV, kAnyFaultCode, "EAccessViolation", "Access violation", true,
     MakeRaised<EAccessViolation>},
    {SIGBUS, kAnyFaultCode, "EBusError", "Bus error", true, MakeRaised<EBusError>},
    {SIGILL, ILL_PRVOPC, "EPrivilege", "Privileged instruction", false, MakeRaised<EPrivilege>},
    {SIGILL, ILL_PRVREG, "EPrivilege", "Privileged instruction", false, MakeRaised<EPrivilege>},
    {SIGILL, kAnyFaultCode, "EIllegalInstruction", "Illegal instruction", false,
     MakeRaised<EIllegalInstruction>},
    {SIGFPE, FPE_INTDIV, "EDivByZero", "Division by zero", false, MakeRaised<EDivByZero>},
    {SIGFPE, FPE_INTOVF, "EIntOverflow", "Integer overflow", false, MakeRaised<EIntOverflow>},
    {SIGFPE, FPE_FLTDIV, "EZeroDivide", "Floating point division by zero", false,
     MakeRaised<EZeroDivide>},
    {SIGFPE, FPE_FLTOVF, "EOverflow", "Floating point overflow", false, MakeRaised<EOverflow>},
    {SIGFPE, FPE_FLTUND, "EUnderflow", "Floating point underflow", false,
     MakeRaised<EUnderflow>},
    {SIGFPE, FPE_FLTINV, "EInvalidOp", "Invalid floating point operation", false,
     MakeRaised<EInvalidOp>},
    {SIGFPE, kAnyFaultCode, "EMathError", "Floating point exception", false,
     MakeRaised<EMathError>},
    {0, kAnyFaultCode, "EExternal", "External exception", false, MakeRaised<EExternal>},
};

// The stack running out, whatever the signal says. Never thrown: there is
// no stack left to throw on, so the fault always takes the fatal path.
const FaultKind kStackOverflow = {SIGSEGV, kAnyFaultCode, "EStackOverflow", "Stack overflow",
                                  false, MakeRaised<EStackOverflow>};

// Marks the fault being mapped on this thread for as long as the mapper runs.
class MappingScope {
 public:
  explicit MappingScope(const SystemExceptionRecord& record) : previous_(MappingFault) {
    MappingFault = &record;
  }
  ~MappingScope() { MappingFault = previous_; }
  MappingScope(const MappingScope&) = delete;
  MappingScope& operator=(const MappingScope&) = delete;

 private:
  const SystemExceptionRecord* previous_;
};

__attribute__((noinline)) [[noreturn]] void RaiseFatalSystemException(
    const SystemExceptionRecord& record) {
  if (!FatalFaultClaimed.exchange(true)) {
    FatalFault = record;
    HaveFatalFault.store(true, std::memory_order_release);
  }
  {
    MappingScope scope(record);
    ExceptObjMapper(record);
  }
  std::terminate();
}

// Runs on the signal stack for every fault.
uintptr_t HandleSystemFault(const platform::FaultInfo& fault) {
  const bool nested = Deciding;
  Deciding = true;
  SystemExceptionRecord record{};
  record.Signal = fault.Signal;
  record.Code = fault.Code;
  record.ExceptionAddress = fault.Pc;
  record.FaultAddress = fault.Address;
  record.Sp = fault.Sp;
  record.Fp = fault.Fp;
  record.Write = fault.Write;
  record.Execute = fault.Execute;
  record.Sent = fault.Sent || fault.Signal == SIGABRT;
  record.SenderPid = fault.SenderPid;
  if (record.Sent) {
    // Never an exception of our code: the fatal report, or the default action.
    record.Fatal = true;
    Deciding = false;
    if (FatalReportStarted()) ReportFatalSignal(record);
    return 0;
  }
  // Near the stack pointer, and that pointer in or just below the thread's
  // stack: a ruined stack pointer that faults is no overflow.
  const platform::StackRange stack = platform::ThreadStack();
  record.StackOverflow = fault.Signal == SIGSEGV && NearStackPointer(fault.Address, fault.Sp) &&
                         (stack.Top == 0 || (fault.Sp < stack.Top &&
                                             fault.Sp + kStackOverflowReach >= stack.Low));
  // Only the program's own code is built to throw from any instruction.
  bool ownCode = fault.Pc >= CodeLow && fault.Pc < CodeHigh;
  record.Fatal = record.StackOverflow || !ownCode || RaiseProc == nullptr || !ThrowsFaults ||
                 nested || !OnOwnStack(fault.Sp) || FatalReportInProgress();
  if (record.Fatal) {
    if (FatalReportStarted()) ReportFatalSignal(record);
    RaiseFatalSystemException(record);
  }
  PendingFault = record;
  Deciding = false;
  return reinterpret_cast<uintptr_t>(&SystemExceptionTrampoline);
}

}  // namespace

extern "C" [[noreturn]] void RaiseSystemException() {
  SystemExceptionRecord record = PendingFault;
  RaisedObject raised;
  {
    MappingScope scope(record);
    raised = ExceptObjMapper(record);
  }
  if (!raised.Object) std::terminate();
  RaiseProc(raised.Object, raised.Type, raised.Destroy);
  std::terminate();  // the raise routine does not come back
}

RaisedObject MapSystemException(const SystemExceptionRecord& record) {
  if (record.Fatal) return {nullptr, nullptr, nullptr};
  return FaultKindOf(record).Make(record);
}

const FaultKind& FaultKindOf(const SystemExceptionRecord& record) {
  if (record.StackOverflow) return kStackOverflow;
  for (const FaultKind& kind : kFaultKindTable) {
    if ((kind.Signal == 0 || kind.Signal == record.Signal) &&
        (kind.Code == kAnyFaultCode || kind.Code == record.Code))
      return kind;
  }
  return kFaultKindTable[std::size(kFaultKindTable) - 1];
}

const FaultKind* FaultKinds(size_t& count) {
  count = std::size(kFaultKindTable);
  return kFaultKindTable;
}

const char* SystemExceptionClassName(const SystemExceptionRecord& record) {
  return FaultKindOf(record).ClassName;
}

std::string SystemExceptionMessage(const SystemExceptionRecord& record) {
  const FaultKind& kind = FaultKindOf(record);
  std::string message = std::string(kind.What) + " at address " + Hex(record.ExceptionAddress);
  if (kind.DataAddress)
    message += std::string(". ") + AccessName(record) + " of address " + Hex(record.FaultAddress);
  return message;
}

const SystemExceptionRecord* FatalSystemException() {
  return HaveFatalFault.load(std::memory_order_acquire) ? &FatalFault : nullptr;
}

const SystemExceptionRecord* CurrentSystemException() { return MappingFault; }

void ThrowFaultsOnThisThread() { ThrowsFaults = true; }

void StartExceptionSupport() {
  ThrowsFaults = true;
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

}  // namespace crash
