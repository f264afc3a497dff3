// The program's exception support for hardware faults: a fault in the
// program's own code becomes a language exception (EAccessViolation,
// EDivByZero, ...) thrown from the faulting instruction, so that the
// program's handlers around it catch it. The code is built with
// -fnon-call-exceptions so that every instruction may throw.
//
// A fault that cannot be thrown (in another module's code, or when the
// stack is exhausted) takes the fatal path: the exception-object mapper
// still sees it (so the stack is captured), then std::terminate runs, whose
// handler writes the report.
#pragma once

#include <cstdint>
#include <string>
#include <typeinfo>

// What the exception-object mapper knows of a fault.
struct SystemExceptionRecord {
  int Signal;                  // SIGSEGV, SIGFPE, SIGBUS or SIGILL
  int Code;                    // the signal's si_code
  uintptr_t ExceptionAddress;  // the instruction that faulted
  uintptr_t FaultAddress;      // the data address of a memory fault
  bool Write;                  // a memory fault on a write
  bool Execute;                // a memory fault on an instruction fetch
  bool StackOverflow;          // the fault hit the end of the stack
  bool Fatal;                  // it cannot be thrown; the fatal path follows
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

// The class name and message that a fault's exception carries, e.g.
// "EAccessViolation" and "Access violation at address 000055D0C0DE1234.
// Write of address 0000000000000000".
const char* SystemExceptionClassName(const SystemExceptionRecord& record);
std::string SystemExceptionMessage(const SystemExceptionRecord& record);

// The fault that took the fatal path, for the report written on the way
// out; null while there was none.
const SystemExceptionRecord* FatalSystemException();

// Installs the fault handlers and the mapper (first at start-up); removes
// them (last at shut-down). Each does its work once.
void StartExceptionSupport();
void StopExceptionSupport();
