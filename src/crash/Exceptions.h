// The program's exception classes. Each carries a message and names its own
// class, which the exception report prints.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace crash {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  virtual const char* ClassName() const { return "Exception"; }

 private:
  std::string message_;
};

#define SEALDEX_EXCEPTION_CLASS(Name, Base)                        \
  class Name : public Base {                                       \
   public:                                                         \
    using Base::Base;                                              \
    const char* ClassName() const override { return #Name; }       \
  }

// An image that is not what the import hooking expects.
SEALDEX_EXCEPTION_CLASS(EHookError, Exception);
// A registered value that the document opener cannot read.
SEALDEX_EXCEPTION_CLASS(ERegistryException, Exception);
// A failed assertion: logged, then shown in the standard message, never in
// the error dialog.
SEALDEX_EXCEPTION_CLASS(EAssertionFailed, Exception);

// A hardware fault turned into an exception. ExceptionAddress is the address
// of the instruction that faulted.
class EExternal : public Exception {
 public:
  explicit EExternal(std::string message, uintptr_t exceptionAddress = 0)
      : Exception(std::move(message)), exceptionAddress_(exceptionAddress) {}
  const char* ClassName() const override { return "EExternal"; }
  uintptr_t ExceptionAddress() const { return exceptionAddress_; }

 private:
  uintptr_t exceptionAddress_;
};

// A read, write or execution at an address that the program may not touch:
// "Access violation at address <code>. Write of address <data>".
SEALDEX_EXCEPTION_CLASS(EAccessViolation, EExternal);
// A misaligned or nonexistent physical address (SIGBUS).
SEALDEX_EXCEPTION_CLASS(EBusError, EExternal);
// An instruction the processor refuses: privileged, or not an instruction at all.
SEALDEX_EXCEPTION_CLASS(EPrivilege, EExternal);
SEALDEX_EXCEPTION_CLASS(EIllegalInstruction, EExternal);
// Integer arithmetic faults.
SEALDEX_EXCEPTION_CLASS(EIntError, EExternal);
SEALDEX_EXCEPTION_CLASS(EDivByZero, EIntError);
SEALDEX_EXCEPTION_CLASS(EIntOverflow, EIntError);
// Floating-point faults (only when the program unmasks them).
SEALDEX_EXCEPTION_CLASS(EMathError, EExternal);
SEALDEX_EXCEPTION_CLASS(EZeroDivide, EMathError);
SEALDEX_EXCEPTION_CLASS(EInvalidOp, EMathError);
SEALDEX_EXCEPTION_CLASS(EOverflow, EMathError);
SEALDEX_EXCEPTION_CLASS(EUnderflow, EMathError);
// The stack ran out. Never thrown (there is no stack left to throw on): the
// fault goes to the fatal path, which reports it under this class name.
SEALDEX_EXCEPTION_CLASS(EStackOverflow, EExternal);

}  // namespace crash
