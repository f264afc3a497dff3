#include "platform/Signals.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstring>

namespace platform {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGFPE, SIGBUS, SIGILL};
constexpr int kSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
// Room for the handler and the fatal path behind it, which writes a report.
constexpr size_t kSignalStackSize = 256 * 1024;

FaultProc CurrentProc = nullptr;
struct sigaction PreviousActions[kSignalCount];
stack_t PreviousStack;
void* OwnStack = nullptr;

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
  bool pageFault = signal == SIGSEGV || signal == SIGBUS;
  fault.Write = pageFault && (regs[REG_ERR] & kErrWrite) != 0;
  fault.Execute = pageFault && (regs[REG_ERR] & kErrFetch) != 0;
  uintptr_t target = CurrentProc ? CurrentProc(fault) : 0;
  if (target == 0) {
    // Returning re-runs the instruction, which now meets the default action.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    return;
  }
  // A call from the faulting instruction: push its address + 1 as the return
  // address (the unwinder looks up return address - 1) and go to `target`.
  uintptr_t sp = fault.Sp - sizeof(uintptr_t);
  *reinterpret_cast<uintptr_t*>(sp) = fault.Pc + 1;
  regs[REG_RSP] = static_cast<greg_t>(sp);
  regs[REG_RIP] = static_cast<greg_t>(target);
}

}  // namespace

bool InstallFaultHandlers(FaultProc proc) {
  if (CurrentProc) return false;
  void* stackMemory = mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stackMemory == MAP_FAILED) return false;
  stack_t stack;
  std::memset(&stack, 0, sizeof stack);
  stack.ss_sp = stackMemory;
  stack.ss_size = kSignalStackSize;
  if (sigaltstack(&stack, &PreviousStack) != 0) {
    munmap(stackMemory, kSignalStackSize);
    return false;
  }
  OwnStack = stackMemory;
  CurrentProc = proc;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = HandleFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kFaultSignals[i], &action, &PreviousActions[i]);
  return true;
}

void RemoveFaultHandlers() {
  if (!CurrentProc) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kFaultSignals[i], &PreviousActions[i], nullptr);
  CurrentProc = nullptr;
  // Only 0 and SS_DISABLE may be handed back; SS_ONSTACK merely reported.
  PreviousStack.ss_flags &= SS_DISABLE;
  sigaltstack(&PreviousStack, nullptr);
  munmap(OwnStack, kSignalStackSize);
  OwnStack = nullptr;
}

}  // namespace platform
