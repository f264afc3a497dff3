#include "platform/Signals.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGFPE, SIGBUS, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
// Room for the handler and the fatal path behind it, which writes a report.
constexpr size_t kSignalStackSize = 256 * 1024;

// Set and cleared on the main thread while no other thread runs.
FaultProc CurrentProc = nullptr;
struct sigaction PreviousActions[kSignalCount];
stack_t PreviousStack;
bool HavePreviousStack = false;

// This thread's stacks. Constant-initialised, so that a signal handler may
// read them without running any initialisation.
thread_local StackRange OwnThreadStack;
thread_local StackRange OwnSignalStack;
// The whole mapping of the signal stack, its guard page included.
thread_local void* SignalStackMapping = nullptr;

// Page-fault error code bits of x86-64.
constexpr greg_t kErrWrite = 0x2;
constexpr greg_t kErrFetch = 0x10;

void HandleFault(int signal, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  greg_t* regs = uc->uc_mcontext.gregs;
  FaultInfo fault;
  fault.Signal = signal;
  fault.Code = info->si_code;
  fault.Address = reinterpret_cast<uintptr_t>(info->si_addr);
  fault.Pc = static_cast<uintptr_t>(regs[REG_RIP]);
  fault.Sp = static_cast<uintptr_t>(regs[REG_RSP]);
  fault.Fp = static_cast<uintptr_t>(regs[REG_RBP]);
  bool pageFault = signal == SIGSEGV || signal == SIGBUS;
  fault.Write = pageFault && (regs[REG_ERR] & kErrWrite) != 0;
  fault.Execute = pageFault && (regs[REG_ERR] & kErrFetch) != 0;
  // si_code of a signal that a process sent is SI_USER (kill), SI_TKILL
  // (tgkill, raise, abort) or SI_QUEUE (sigqueue): never a fault of the code,
  // whatever its number says.
  fault.Sent = info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE;
  fault.SenderPid = fault.Sent ? static_cast<uint64_t>(info->si_pid) : 0;
  if (fault.Sent) fault.Write = fault.Execute = false;
  uintptr_t target = CurrentProc ? CurrentProc(fault) : 0;
  if (target == 0 || fault.Sent || signal == SIGABRT) {
    // Returning re-runs a faulting instruction, which now meets the default
    // action; a sent signal is sent again.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    if (fault.Sent || signal == SIGABRT) raise(signal);
    return;
  }
  // A call from the faulting instruction: push its address + 1 as the return
  // address (the unwinder looks up return address - 1) and go to `target`.
  uintptr_t sp = fault.Sp - sizeof(uintptr_t);
  *reinterpret_cast<uintptr_t*>(sp) = fault.Pc + 1;
  regs[REG_RSP] = static_cast<greg_t>(sp);
  regs[REG_RIP] = static_cast<greg_t>(target);
}

bool AskThreadStack(StackRange& range) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* addr = nullptr;
  size_t size = 0;
  bool ok = pthread_attr_getstack(&attr, &addr, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  range.Low = reinterpret_cast<uintptr_t>(addr);
  range.Top = range.Low + size;
  return true;
}

// The signal stack sits above a page that may not be touched, so that a
// handler that runs out of it faults instead of writing over whatever lies
// below.
bool MapSignalStack(stack_t* previous) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* mapping = mmap(nullptr, page + kSignalStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return false;
  mprotect(mapping, page, PROT_NONE);
  stack_t stack;
  std::memset(&stack, 0, sizeof stack);
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = kSignalStackSize;
  if (sigaltstack(&stack, previous) != 0) {
    munmap(mapping, page + kSignalStackSize);
    return false;
  }
  SignalStackMapping = mapping;
  OwnSignalStack.Low = reinterpret_cast<uintptr_t>(stack.ss_sp);
  OwnSignalStack.Top = OwnSignalStack.Low + kSignalStackSize;
  return true;
}

void UnmapSignalStack(const stack_t* replacement) {
  if (!SignalStackMapping) return;
  stack_t off;
  std::memset(&off, 0, sizeof off);
  off.ss_flags = SS_DISABLE;
  sigaltstack(replacement ? replacement : &off, nullptr);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  munmap(SignalStackMapping, page + kSignalStackSize);
  SignalStackMapping = nullptr;
  OwnSignalStack = StackRange{};
}

// What a thread started through pthread_create runs first.
struct ThreadStart {
  void* (*Routine)(void*);
  void* Argument;
};

// Frees the thread's signal stack however the thread ends (return,
// pthread_exit, cancellation).
struct ThreadSignalStackOwner {
  ~ThreadSignalStackOwner() { UnmapSignalStack(nullptr); }
};

void* StartThread(void* argument) {
  ThreadStart start = *static_cast<ThreadStart*>(argument);
  std::free(argument);
  AskThreadStack(OwnThreadStack);
  ThreadSignalStackOwner owner;
  MapSignalStack(nullptr);
  return start.Routine(start.Argument);
}

using PthreadCreateProc = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

bool InstallFaultHandlers(FaultProc proc) {
  if (CurrentProc) return false;
  if (OwnThreadStack.Top == 0) AskThreadStack(OwnThreadStack);
  if (!SignalStackMapping) {
    if (!MapSignalStack(&PreviousStack)) return false;
    HavePreviousStack = true;
  }
  CurrentProc = proc;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = HandleFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kFaultSignals[i], &action, &PreviousActions[i]);
  return true;
}

void RemoveFaultHandlers() {
  if (!CurrentProc) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kFaultSignals[i], &PreviousActions[i], nullptr);
  CurrentProc = nullptr;
  if (HavePreviousStack) {
    // Only 0 and SS_DISABLE may be handed back; SS_ONSTACK merely reported.
    PreviousStack.ss_flags &= SS_DISABLE;
    UnmapSignalStack(&PreviousStack);
    HavePreviousStack = false;
  }
}

StackRange ThreadStack() {
  if (OwnThreadStack.Top == 0) AskThreadStack(OwnThreadStack);
  return OwnThreadStack;
}

StackRange ThreadSignalStack() { return OwnSignalStack; }

bool EnsureThreadSignalStack() { return SignalStackMapping != nullptr || MapSignalStack(nullptr); }

void EndProcessAfter(unsigned seconds) { alarm(seconds); }

void ExitProcess(int code) { _exit(code); }

}  // namespace platform

// Every thread of the process, whichever library starts it, begins in
// StartThread: a stack overflow can only be reported from a signal stack, and
// a thread has one only if it makes one itself. The program's own definition
// takes the place of the C library's for every caller; the C library's (or a
// sanitizer's in front of it) does the work.
// A sanitizer linked into the program defines its own pthread_create, which
// ours displaces; it must still see every thread (it scans their stacks for
// leaks), so the call goes to it when it is there.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));

extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*routine)(void*), void* __restrict argument) noexcept {
  static const auto next = __interceptor_pthread_create
                               ? &__interceptor_pthread_create
                               : reinterpret_cast<platform::PthreadCreateProc>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!next) return EAGAIN;
  auto* start = static_cast<platform::ThreadStart*>(std::malloc(sizeof(platform::ThreadStart)));
  if (!start) return EAGAIN;
  start->Routine = routine;
  start->Argument = argument;
  int result = next(thread, attr, platform::StartThread, start);
  if (result != 0) std::free(start);
  return result;
}
