// The exception support for hardware faults on Windows: a vectored exception
// handler, which the system calls first for every exception of the process
// on the thread that raised it, turns a fault in the program's own code into
// a language exception thrown from the faulting instruction (the code is
// built with -fnon-call-exceptions). A fault that cannot be thrown (the
// stack running out) takes the fatal path at once; a fault in another
// module's code is left to that code's own handlers, and reaches the fatal
// path through the unhandled-exception filter when nobody handles it.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cxxabi.h>
#include <exception>
#include <iterator>
#include <new>

#include "crash/Exceptions.h"
#include "crash/FatalReportWin.h"
#include "crash/SystemExceptions.h"
#include "crash/UnwindWin.h"
#include "platform/Image.h"

namespace crash {

ExceptObjMapperProc ExceptObjMapper = MapSystemException;

// The routine that the faulting code is made to call: it keeps a frame of
// its own for the unwinder (its unwind information is below), aligns the
// stack and calls RaiseSystemException.
extern "C" void SystemExceptionTrampoline();
asm(R"(
        .text
        .globl  SystemExceptionTrampoline
        .def    SystemExceptionTrampoline; .scl 2; .type 32; .endef
        .p2align 4
        .seh_proc SystemExceptionTrampoline
SystemExceptionTrampoline:
        pushq   %rbp
        .seh_pushreg %rbp
        subq    $32, %rsp
        .seh_stackalloc 32
        movq    %rsp, %rbp
        .seh_setframe %rbp, 0
        .seh_endprologue
        andq    $-16, %rsp
        call    RaiseSystemException
        ud2
        .seh_endproc
)");

namespace {

bool Started = false;
PVOID HandlerCookie = nullptr;
uintptr_t CodeLow = 0;
uintptr_t CodeHigh = 0;

thread_local SystemExceptionRecord PendingFault;
thread_local const SystemExceptionRecord* MappingFault = nullptr;
SystemExceptionRecord FatalFault;
std::atomic<bool> FatalFaultClaimed{false};
std::atomic<bool> HaveFatalFault{false};

// Room that the system keeps for the handlers of a thread whose stack ran
// out, so that the fatal path still has a stack to run on.
constexpr ULONG kStackGuarantee = 64 * 1024;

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

constexpr int kCode(DWORD code) { return static_cast<int>(code); }

// Every fault the program turns into an exception: the system's exception
// code, the C signal it stands for, the exception's class and the message.
// The last row matches every code the handler takes.
const FaultKind kFaultKindTable[] = {
    {SIGSEGV, kCode(EXCEPTION_ACCESS_VIOLATION), "EAccessViolation", "Access violation", true,
     MakeRaised<EAccessViolation>},
    {SIGSEGV, kCode(EXCEPTION_IN_PAGE_ERROR), "EAccessViolation", "Access violation", true,
     MakeRaised<EAccessViolation>},
    {SIGSEGV, kCode(EXCEPTION_DATATYPE_MISALIGNMENT), "EBusError", "Bus error", false,
     MakeRaised<EBusError>},
    {SIGILL, kCode(EXCEPTION_PRIV_INSTRUCTION), "EPrivilege", "Privileged instruction", false,
     MakeRaised<EPrivilege>},
    {SIGILL, kCode(EXCEPTION_ILLEGAL_INSTRUCTION), "EIllegalInstruction", "Illegal instruction",
     false, MakeRaised<EIllegalInstruction>},
    {SIGFPE, kCode(EXCEPTION_INT_DIVIDE_BY_ZERO), "EDivByZero", "Division by zero", false,
     MakeRaised<EDivByZero>},
    {SIGFPE, kCode(EXCEPTION_INT_OVERFLOW), "EIntOverflow", "Integer overflow", false,
     MakeRaised<EIntOverflow>},
    {SIGFPE, kCode(EXCEPTION_FLT_DIVIDE_BY_ZERO), "EZeroDivide",
     "Floating point division by zero", false, MakeRaised<EZeroDivide>},
    {SIGFPE, kCode(EXCEPTION_FLT_OVERFLOW), "EOverflow", "Floating point overflow", false,
     MakeRaised<EOverflow>},
    {SIGFPE, kCode(EXCEPTION_FLT_UNDERFLOW), "EUnderflow", "Floating point underflow", false,
     MakeRaised<EUnderflow>},
    {SIGFPE, kCode(EXCEPTION_FLT_INVALID_OPERATION), "EInvalidOp",
     "Invalid floating point operation", false, MakeRaised<EInvalidOp>},
    {SIGFPE, kCode(EXCEPTION_FLT_DENORMAL_OPERAND), "EMathError", "Floating point exception",
     false, MakeRaised<EMathError>},
    {SIGFPE, kCode(EXCEPTION_FLT_INEXACT_RESULT), "EMathError", "Floating point exception", false,
     MakeRaised<EMathError>},
    {SIGFPE, kCode(EXCEPTION_FLT_STACK_CHECK), "EMathError", "Floating point exception", false,
     MakeRaised<EMathError>},
    {SIGFPE, kCode(STATUS_FLOAT_MULTIPLE_FAULTS), "EMathError", "Floating point exception", false,
     MakeRaised<EMathError>},
    {SIGFPE, kCode(STATUS_FLOAT_MULTIPLE_TRAPS), "EMathError", "Floating point exception", false,
     MakeRaised<EMathError>},
    {SIGSEGV, kCode(EXCEPTION_ARRAY_BOUNDS_EXCEEDED), "EExternal", "External exception", false,
     MakeRaised<EExternal>},
    {0, kAnyFaultCode, "EExternal", "External exception", false, MakeRaised<EExternal>},
};

const FaultKind kStackOverflow = {SIGSEGV, kCode(EXCEPTION_STACK_OVERFLOW), "EStackOverflow",
                                  "Stack overflow", false, MakeRaised<EStackOverflow>};

// The exception codes the handler turns into exceptions: the table's, and
// the stack running out.
bool IsFaultCode(DWORD code) {
  if (code == EXCEPTION_STACK_OVERFLOW) return true;
  for (const FaultKind& kind : kFaultKindTable)
    if (kind.Code != kAnyFaultCode && static_cast<DWORD>(kind.Code) == code) return true;
  return false;
}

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

int SignalOf(DWORD code) {
  for (const FaultKind& kind : kFaultKindTable)
    if (static_cast<DWORD>(kind.Code) == code) return kind.Signal;
  return code == EXCEPTION_STACK_OVERFLOW ? SIGSEGV : 0;
}

LONG CALLBACK VectoredFaultHandler(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* exception = pointers->ExceptionRecord;
  CONTEXT* context = pointers->ContextRecord;
  // Language raises, the debugger's messages and everything else that is no
  // fault go their way untouched.
  if (!IsFaultCode(exception->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  SystemExceptionRecord record = SystemExceptionRecordOf(*exception, *context);
  const bool ownCode = record.ExceptionAddress >= CodeLow && record.ExceptionAddress < CodeHigh;
  // Another module's code has handlers of its own (the system's code probes
  // memory under its own guard): its faults are its business until nobody
  // handles them.
  if (!ownCode && !record.StackOverflow) return EXCEPTION_CONTINUE_SEARCH;
  record.Fatal = record.StackOverflow;
  if (record.Fatal) {
    RaiseFatalSystemException(record, *context);
  }
  // As if the faulting instruction had called the trampoline: the return
  // address one byte into that instruction lets the unwinder find the
  // handlers around it. The stack has no red zone here.
  PendingFault = record;
  context->Rsp -= sizeof(DWORD64);
  *reinterpret_cast<DWORD64*>(context->Rsp) = context->Rip + 1;
  context->Rip = reinterpret_cast<DWORD64>(&SystemExceptionTrampoline);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

[[noreturn]] void RaiseFatalSystemException(const SystemExceptionRecord& record,
                                            const CONTEXT& context) {
  SystemExceptionRecord fatal = record;
  fatal.Fatal = true;
  if (!FatalFaultClaimed.exchange(true)) {
    FatalFault = fatal;
    HaveFatalFault.store(true, std::memory_order_release);
  }
  ReportFatalFault(fatal, context);
}

extern "C" [[noreturn]] __attribute__((noinline)) void RaiseSystemException() {
  SystemExceptionRecord record = PendingFault;
  RaisedObject raised;
  {
    MappingScope scope(record);
    raised = ExceptObjMapper(record);
  }
  if (!raised.Object) std::terminate();
  // The raise of this fault passes the raise hook, whose capture sees that
  // it comes from here and keeps the trace taken at the fault's registers.
  __cxxabiv1::__cxa_throw(raised.Object, raised.Type, raised.Destroy);
}

RaisedObject MapSystemException(const SystemExceptionRecord& record) {
  if (record.Fatal) return {nullptr, nullptr, nullptr};
  return FaultKindOf(record).Make(record);
}

const FaultKind& FaultKindOf(const SystemExceptionRecord& record) {
  if (record.StackOverflow) return kStackOverflow;
  // The exception code alone names the fault here.
  for (const FaultKind& kind : kFaultKindTable) {
    if (kind.Code == kAnyFaultCode || kind.Code == record.Code) return kind;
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

SystemExceptionRecord SystemExceptionRecordOf(const EXCEPTION_RECORD& exception,
                                              const CONTEXT& context) {
  SystemExceptionRecord record{};
  record.Code = static_cast<int>(exception.ExceptionCode);
  record.Signal = SignalOf(exception.ExceptionCode);
  record.ExceptionAddress = reinterpret_cast<uintptr_t>(exception.ExceptionAddress);
  record.Sp = context.Rsp;
  record.Fp = context.Rbp;
  if ((exception.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
       exception.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
      exception.NumberParameters >= 2) {
    record.Write = exception.ExceptionInformation[0] == 1;
    record.Execute = exception.ExceptionInformation[0] == 8;
    record.FaultAddress = exception.ExceptionInformation[1];
  }
  record.StackOverflow = exception.ExceptionCode == EXCEPTION_STACK_OVERFLOW;
  return record;
}

void StartExceptionSupport() {
  if (Started) return;
  // A process started as the reporter of another's crash does that and ends.
  RunCrashReporterIfAsked();
  Started = true;
  platform::ProgramCodeRange(CodeLow, CodeHigh);
  ExceptObjMapper = MapSystemException;
  ULONG guarantee = kStackGuarantee;
  SetThreadStackGuarantee(&guarantee);
  HandlerCookie = AddVectoredExceptionHandler(1, VectoredFaultHandler);
  StartFatalReport();
}

void StopExceptionSupport() {
  if (!Started) return;
  Started = false;
  StopFatalReport();
  if (HandlerCookie) RemoveVectoredExceptionHandler(HandlerCookie);
  HandlerCookie = nullptr;
}

}  // namespace crash
