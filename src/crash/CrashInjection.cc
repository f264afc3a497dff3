#include "crash/CrashInjection.h"

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "crash/FatalReport.h"
#include "platform/FaultInjection.h"

extern char** environ;

namespace crash {

namespace {

// The faults are meant: the sanitizers must not stop them first.
#define INJECTED __attribute__((noipa, no_sanitize("undefined", "address")))

int* volatile NullPointer = nullptr;
volatile int Sunk = 0;

enum class Kind { None, Segv, Abort, Throw, Kill, Rsp, Two, Heap, HeapCheck, HeapTwo };
Kind Injected = Kind::None;
uint64_t AtFileStep = 0;

INJECTED void RuinStackPointerAndFault() {
  asm volatile(
      "movq $0x1000, %%rsp\n\t"
      "movq $0, %%rax\n\t"
      "movl $1, (%%rax)\n\t"
      :
      :
      : "rax", "memory");
}

INJECTED void FaultTogether(std::atomic<int>* ready) {
  ready->fetch_add(1);
  while (ready->load() < 2) {
  }
  FaultForTest();
}

// Called through pointers the compiler cannot see through, so that every
// allocation and release below happens as written.
void* (*volatile Allocate)(size_t) = std::malloc;
void (*volatile Release)(void*) = std::free;
void* volatile Held[16];

// Heap corruption as a stray write leaves it: the link of a freed chunk in
// one of glibc's fast bins is overwritten with `target` (stored mangled, as
// glibc keeps its links). The allocation that then takes the chunk from the
// bin meets the bad link inside malloc, with the arena locked: an aligned
// target is read (a fault), a misaligned one fails glibc's own check
// (abort). A thread is started first, as the program has them, so that
// malloc takes its lock at all.
INJECTED void CorruptHeapAndAllocate(uintptr_t target) {
  std::thread([] {}).join();
  constexpr size_t kSize = 40;  // a fast-bin size
  // Seven chunks fill the thread's cache of that size; the eighth goes to
  // the fast bin.
  for (int i = 0; i < 8; ++i) Held[i] = Allocate(kSize);
  for (int i = 0; i < 8; ++i) Release(Held[i]);
  uintptr_t* volatile link = static_cast<uintptr_t*>(Held[7]);
  *link = (reinterpret_cast<uintptr_t>(link) >> 12) ^ target;
  // Seven allocations empty the cache; the eighth goes to the bin.
  for (int i = 0; i < 8; ++i) Held[i] = Allocate(kSize);
  Sunk = Sunk + 1;
}

INJECTED void FaultInsideMalloc() { CorruptHeapAndAllocate(0x10); }

INJECTED void FailMallocCheck() { CorruptHeapAndAllocate(0x18); }

INJECTED void FaultInsideMallocTogether(std::atomic<int>* ready) {
  ready->fetch_add(1);
  while (ready->load() < 2) {
  }
  FaultInsideMalloc();
}

INJECTED void SendFromOutside() {
  std::string pid = std::to_string(::getpid());
  char kill[] = "kill";
  char signal[] = "-SEGV";
  char* argv[] = {kill, signal, pid.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "kill", nullptr, nullptr, argv, environ) == 0)
    waitpid(child, nullptr, 0);
  for (;;) pause();
}

INJECTED void Crash() {
  switch (Injected) {
    case Kind::Segv: FaultForTest(); break;
    case Kind::Abort: std::abort();
    case Kind::Throw: throw std::runtime_error("Injected error that nothing catches");
    case Kind::Kill: SendFromOutside(); break;
    case Kind::Rsp: RuinStackPointerAndFault(); break;
    case Kind::Two: {
      static std::atomic<int> ready{0};
      std::thread a(FaultTogether, &ready);
      std::thread b(FaultTogether, &ready);
      a.join();
      b.join();
      break;
    }
    case Kind::Heap: FaultInsideMalloc(); break;
    case Kind::HeapCheck: FailMallocCheck(); break;
    case Kind::HeapTwo: {
      // One arena for every thread: the thread that faults inside malloc
      // holds the lock that the other's report would need, if it allocated.
      mallopt(M_ARENA_MAX, 1);
      static std::atomic<int> ready{0};
      std::thread a(FaultInsideMallocTogether, &ready);
      std::thread b(FaultTogether, &ready);
      a.join();
      b.join();
      break;
    }
    case Kind::None: break;
  }
  Sunk = Sunk + 1;
}

void CrashAtFileStep(uint64_t step) {
  if (step == AtFileStep) Crash();
}

}  // namespace

INJECTED void FaultForTest() {
  *NullPointer = 1;
  Sunk = Sunk + 1;
}

void ArmCrashInjection() {
  const char* value = std::getenv("SEALDEX_TEST_INJECT_CRASH");
  if (!value || !*value) return;
  std::string spec = value;
  if (size_t plus = spec.find("+report"); plus != std::string::npos) {
    InjectFaultIntoFatalReport();
    spec.erase(plus);
  }
  size_t at = spec.find('@');
  std::string kind = spec.substr(0, at);
  std::string when = at == std::string::npos ? "start" : spec.substr(at + 1);
  if (kind == "segv") Injected = Kind::Segv;
  else if (kind == "abort") Injected = Kind::Abort;
  else if (kind == "throw") Injected = Kind::Throw;
  else if (kind == "kill") Injected = Kind::Kill;
  else if (kind == "rsp") Injected = Kind::Rsp;
  else if (kind == "two") Injected = Kind::Two;
  else if (kind == "heap") Injected = Kind::Heap;
  else if (kind == "heapcheck") Injected = Kind::HeapCheck;
  else if (kind == "heaptwo") Injected = Kind::HeapTwo;
  else return;
  if (when == "start") {
    Crash();
  } else if (when == "thread") {
    std::thread(Crash).join();
  } else if (when.rfind("delay:", 0) == 0) {
    const int ms = std::atoi(when.c_str() + 6);
    std::thread([ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      Crash();
    }).detach();
  } else if (when.rfind("file:", 0) == 0) {
    AtFileStep = std::strtoull(when.c_str() + 5, nullptr, 10);
    platform::SetFileStepHook(CrashAtFileStep);
  }
}

}  // namespace crash
