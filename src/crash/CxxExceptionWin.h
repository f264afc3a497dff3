// The C++ runtime's header in front of every thrown object, as the Windows
// build's runtime (libstdc++ and libgcc, x86-64, SEH unwinding, linked into
// the program) lays it out after the Itanium C++ ABI. The raise hook reads
// it to tell a first raise from a rethrow and swaps its destructor, so that
// a trace can be kept exactly as long as its object.
//
// The runtime does not publish these types; they are declared here from the
// ABI. What the compiler can check is checked below; the rest (each field's
// value in a real throw, rethrow and rethrow_exception) is read back by the
// Windows crash tests, which fail if the runtime ever lays it out otherwise.
#pragma once

#include <unwind.h>

#include <cstddef>
#include <cstdint>
#include <typeinfo>

namespace crash {

// The exception_class of the unwind header: a thrown object's own header
// ("GNUCC++\0"), and the header that std::rethrow_exception raises for an
// object held by an exception_ptr ("GNUCC++\1"), which leads to the object's
// own header instead of being followed by the object.
constexpr uint64_t kPrimaryExceptionClass = 0x474E5543432B2B00;
constexpr uint64_t kDependentExceptionClass = 0x474E5543432B2B01;

// __cxa_exception: in memory just before the thrown object, which follows
// its last member, the unwind header that the raise hands over.
struct CxaException {
  std::type_info* exceptionType;
  // Called with the thrown object when the object goes; may be null.
  void (*exceptionDestructor)(void*);
  void (*unexpectedHandler)();
  void (*terminateHandler)();
  CxaException* nextException;
  // 0 until the object is first caught; the catches it is in; negated while
  // a throw; statement raises it again.
  int handlerCount;
  int handlerSwitchValue;
  const unsigned char* actionRecord;
  const unsigned char* languageSpecificData;
  uintptr_t catchTemp;
  void* adjustedPtr;
  _Unwind_Exception unwindHeader;
};

// __cxa_dependent_exception: the header of a rethrow_exception, laid out
// like the one above so that the unwind header sits at the same place.
struct CxaDependentException {
  void* primaryException;  // the thrown object that is raised again
  void (*padding)(void*);
  void (*unexpectedHandler)();
  void (*terminateHandler)();
  CxaException* nextException;
  int handlerCount;
  int handlerSwitchValue;
  const unsigned char* actionRecord;
  const unsigned char* languageSpecificData;
  uintptr_t catchTemp;
  void* adjustedPtr;
  _Unwind_Exception unwindHeader;
};

// The thrown object follows the unwind header directly: nothing pads the end.
static_assert(offsetof(CxaException, unwindHeader) + sizeof(_Unwind_Exception) ==
              sizeof(CxaException));
static_assert(offsetof(CxaDependentException, unwindHeader) ==
              offsetof(CxaException, unwindHeader));
static_assert(sizeof(CxaDependentException) == sizeof(CxaException));
// The SEH unwinder's header: class, cleanup and six private words.
static_assert(sizeof(_Unwind_Exception) == 64);
static_assert(offsetof(CxaException, exceptionDestructor) == 8);
static_assert(offsetof(CxaException, handlerCount) == 40);
static_assert(offsetof(CxaException, unwindHeader) == 80);

// The header of a thrown object.
inline CxaException* HeaderOfThrown(void* thrown) { return static_cast<CxaException*>(thrown) - 1; }

// The header that an unwind header ends.
inline CxaException* HeaderOfUnwind(_Unwind_Exception* unwind) {
  return reinterpret_cast<CxaException*>(reinterpret_cast<char*>(unwind) -
                                         offsetof(CxaException, unwindHeader));
}

inline CxaDependentException* DependentHeaderOfUnwind(_Unwind_Exception* unwind) {
  return reinterpret_cast<CxaDependentException*>(reinterpret_cast<char*>(unwind) -
                                                  offsetof(CxaDependentException, unwindHeader));
}

// The thrown object of a language raise's unwind header: the object itself
// for a throw or a throw; statement, the object raised again for a
// rethrow_exception; null for anything else (another language's exception).
inline void* ThrownObjectOf(_Unwind_Exception* unwind) {
  if (unwind->exception_class == kPrimaryExceptionClass) return HeaderOfUnwind(unwind) + 1;
  if (unwind->exception_class == kDependentExceptionClass)
    return DependentHeaderOfUnwind(unwind)->primaryException;
  return nullptr;
}

}  // namespace crash
