// The program's exception support for hardware faults: a fault in the
// program's own code becomes a language exception (EAccessViolation,
// EDivByZero, ...) thrown from the faulting instruction, so that the
// program's handlers around it catch it. The code is built with
// -fnon-call-exceptions so that every instruction may throw.
//
// A fault that cannot be thrown (in another module's code, when the stack is
// exhausted, or on a thread that does not throw faults) takes the fatal path:
// the fatal report (FatalReport.h) when it is started, which writes its
// record from the signal handler; otherwise the exception-object mapper still
// sees it (so the stack is captured), then std::terminate runs. SIGABRT and
// a signal that a process sent (kill, tgkill, sigqueue) are never thrown:
// they go to the fatal report, or take their default action without it.
//
// Faults are thrown only on the threads that say so: the thread that starts
// the exception support, and any that calls ThrowFaultsOnThisThread. On any
// other (the site lock's workers among them) a fault is a crash: nothing
// around the faulting code is there to report it.
//
// Threads: a fault is handled on the thread that faulted, on that thread's
// signal stack; what a fault leaves for later (the pending fault, the fault
// being mapped) is thread-local. The mapper pointer and the start/stop state
// are set on the main thread before other threads run and after they end.
// The fatal fault is recorded once per process: the first thread to get
// there keeps it (an atomic claim), as the process ends with that report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>

namespace crash {

// What the exception-object mapper knows of a fault.
struct SystemExceptionRecord {
  int Signal;                  // SIGSEGV, SIGFPE, SIGBUS or SIGILL
  int Code;                    // the signal's si_code
  uintptr_t ExceptionAddress;  // the instruction that faulted
  uintptr_t FaultAddress;      // the data address of a memory fault
  uintptr_t Sp;                // the stack pointer at the fault
  uintptr_t Fp;                // the frame-pointer register (rbp) at the fault
  bool Write;                  // a memory fault on a write
  bool Execute;                // a memory fault on an instruction fetch
  bool StackOverflow;          // the fault hit the end of the stack
  bool Fatal;                  // it cannot be thrown; the fatal path follows
  bool Sent;                   // a signal sent by a process, not a fault (also SIGABRT)
  uint64_t SenderPid;          // the process that sent it
};

// A language exception object ready to be thrown: what __cxa_throw takes.
struct RaisedObject {
  void* Object;
  std::type_info* Type;
  void (*Destroy)(void*);
};

// Turns a fault into an exception object. A fatal record gives an empty
// RaisedObject (nothing is allocated where the heap may be in pieces).
using ExceptObjMapperProc = RaisedObject (*)(const SystemExceptionRecord& record);

// The mapper in force; MapSystemException unless a layer has chained its own.
extern ExceptObjMapperProc ExceptObjMapper;

// The mapper of the exception support itself.
RaisedObject MapSystemException(const SystemExceptionRecord& record);

// One kind of fault: the signal and code it comes as, and the exception it
// becomes. kFaultKinds lists them; the first row that matches decides.
struct FaultKind {
  int Signal;             // 0: any signal
  int Code;               // kAnyFaultCode: any code of the signal
  const char* ClassName;  // the class of the exception, as the report names it
  const char* What;       // the message's start: "<What> at address <instruction>"
  bool DataAddress;       // the message goes on ". <Read|Write|Execute> of address <data>"
  RaisedObject (*Make)(const SystemExceptionRecord& record);  // the exception object
};
constexpr int kAnyFaultCode = -1000;

// The kind of a fault: the stack running out, or the first row of the table
// that matches its signal and code (the last row matches every fault).
const FaultKind& FaultKindOf(const SystemExceptionRecord& record);
// The table itself, for whoever needs to go through every kind.
const FaultKind* FaultKinds(size_t& count);

// The class name and message that a fault's exception carries, e.g.
// "EAccessViolation" and "Access violation at address 000055D0C0DE1234.
// Write of address 0000000000000000".
const char* SystemExceptionClassName(const SystemExceptionRecord& record);
std::string SystemExceptionMessage(const SystemExceptionRecord& record);

// The fault that took the fatal path, for the report written on the way
// out; null while there was none. The first fatal fault of the process is
// kept: whatever happens after it is a consequence.
const SystemExceptionRecord* FatalSystemException();

// The fault that the calling thread is turning into an exception right now
// (while the exception-object mapper runs); null otherwise.
const SystemExceptionRecord* CurrentSystemException();

// Lets faults on the calling thread become exceptions (the thread that
// starts the exception support needs no call). For a thread whose code has
// handlers that can report a fault.
void ThrowFaultsOnThisThread();

// Installs the fault handlers and the mapper (first at start-up); removes
// them (last at shut-down). Each does its work once.
void StartExceptionSupport();
void StopExceptionSupport();

}  // namespace crash
