// The program's exception classes. Each carries a message and names its own
// class, which the exception report prints.
#pragma once

#include <exception>
#include <string>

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
// Hardware faults turned into exceptions.
SEALDEX_EXCEPTION_CLASS(EExternal, Exception);
SEALDEX_EXCEPTION_CLASS(EAccessViolation, EExternal);
SEALDEX_EXCEPTION_CLASS(EDivByZero, EExternal);
SEALDEX_EXCEPTION_CLASS(EBusError, EExternal);
SEALDEX_EXCEPTION_CLASS(EPrivilege, EExternal);
