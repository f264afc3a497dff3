// crash_probe MODE: a console program with the crash layers started as
// sealdex starts them, which then fails for real in the way MODE names and
// leaves the rest to the fatal report. Modes:
//   escape    our own throw that nothing catches
//   fault     a read through a null pointer in our code that nothing catches
//   foreign   a write through a null pointer inside the C library
//   overflow  the main thread's stack runs out
//   threads   two threads fault at the same moment
//   abort     abort()
// It prints "expect ROUTINE LINE" first: our routine that the trace must
// name, and the line it must name for it (0: any).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "crash/Exceptions.h"
#include "crash/RaiseHook.h"
#include "crash/SystemExceptions.h"

#define PROBE __attribute__((noinline, noipa))

int* volatile NullPointer = nullptr;
char* volatile NullBytes = nullptr;
volatile int Sunk = 0;
HANDLE Go = nullptr;

PROBE void ProbeEscape() {
  std::printf("expect ProbeEscape %d\n", __LINE__ + 2);
  std::fflush(stdout);
  throw crash::ERegistryException("Invalid data type for ''");
}

PROBE void ProbeFault() {
  std::printf("expect ProbeFault %d\n", __LINE__ + 2);
  std::fflush(stdout);
  Sunk = *NullPointer;
}

// The C library's own memset, called through a pointer so that the
// compiler cannot put its own code in the call's place.
using MemsetProc = void* (*)(void*, int, size_t);

PROBE void ProbeForeign() {
  std::printf("expect ProbeForeign 0\n");
  std::fflush(stdout);
  HMODULE library = LoadLibraryW(L"msvcrt.dll");
  auto fill = reinterpret_cast<MemsetProc>(reinterpret_cast<void*>(GetProcAddress(library, "memset")));
  fill(NullBytes, 1, 64);
}

PROBE int ProbeOverflow(int depth) {
  volatile char room[4096];
  room[0] = static_cast<char>(depth);
  if (depth < 0) return 0;  // never: the stack runs out first
  return ProbeOverflow(depth + 1) + room[0];
}

PROBE void ProbeThreadFault() {
  WaitForSingleObject(Go, INFINITE);
  Sunk = *NullPointer;
}

PROBE void ProbeThreads() {
  std::printf("expect ProbeThreadFault 0\n");
  std::fflush(stdout);
  Go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Faults on threads other than main are not caught anywhere: each one is
  // a crash, and the two come at once.
  std::thread first([] { ProbeThreadFault(); });
  std::thread second([] { ProbeThreadFault(); });
  Sleep(200);
  SetEvent(Go);
  first.join();
  second.join();
}

int main(int argc, char** argv) {
  crash::StartExceptionSupport();
  crash::StartRaiseInterception();
  crash::StartRaiseCapture();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "escape") {
    ProbeEscape();
  } else if (mode == "fault") {
    ProbeFault();
  } else if (mode == "foreign") {
    ProbeForeign();
  } else if (mode == "overflow") {
    std::printf("expect ProbeOverflow 0\n");
    std::fflush(stdout);
    Sunk = ProbeOverflow(0);
  } else if (mode == "threads") {
    ProbeThreads();
  } else if (mode == "abort") {
    std::printf("expect main 0\n");
    std::fflush(stdout);
    std::abort();
  } else {
    std::fprintf(stderr, "usage: crash_probe escape|fault|foreign|overflow|threads|abort\n");
    return 2;
  }
  std::printf("went on\n");
  return 0;
}
