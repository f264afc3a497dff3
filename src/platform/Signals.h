// Hardware faults (SIGSEGV, SIGFPE, SIGBUS, SIGILL) delivered to the program:
// what happened, and a way to let the interrupted code go on into a routine
// of the program's choosing, as if the faulting instruction had called it.
// SIGABRT and the four signals sent by a process (kill, tgkill, sigqueue)
// come through the same handler, marked as such: they are never faults of
// the code, and no routine may be called in their place.
// Also the stacks that a fault is handled on and that a stack walk may read.
//
// Threads: the handlers are installed and removed on the main thread, before
// any other thread starts and after the last has ended. Every thread the
// process creates (through pthread_create, by whichever library) gets a
// signal stack of its own for its whole life, so that a stack overflow in it
// reaches the handler too; each thread's stack ranges are its own
// (thread-local) and never read by another thread.
#pragma once

#include <cstdint>

namespace platform {

struct FaultInfo {
  int Signal;         // SIGSEGV, SIGFPE, SIGBUS or SIGILL
  int Code;           // si_code: SEGV_MAPERR, FPE_INTDIV, ILL_ILLOPN, ...
  uintptr_t Address;  // the data address that faulted (SIGSEGV, SIGBUS), else the instruction
  uintptr_t Pc;       // the instruction that faulted
  uintptr_t Sp;       // the stack pointer at the fault
  uintptr_t Fp;       // the frame-pointer register (rbp) at the fault, whatever it held
  bool Write;         // the access was a write
  bool Execute;       // the access was an instruction fetch
  bool Sent;          // sent by a process (SI_USER, SI_TKILL, SI_QUEUE): not a fault
  uint64_t SenderPid; // the process that sent it, when Sent
};

// Decides what becomes of a fault; runs on the signal stack. Returns the
// address of a routine that the interrupted code is to call (it gets the
// faulting instruction's address + 1 as its return address, so that the
// unwinder finds the handlers around that instruction), or 0 to let the
// fault take the system's default action.
using FaultProc = uintptr_t (*)(const FaultInfo& fault);

// Installs the handler of the four signals and SIGABRT, run on the signal
// stack of the faulting thread and open to a second fault while it runs (so
// that a fault inside the handler's own work comes back to it instead of
// killing the process silently); gives the calling thread its signal stack.
// Saves what was there before. False when the system refuses. A sent signal
// or SIGABRT for which `proc` returns 0 takes its default action.
bool InstallFaultHandlers(FaultProc proc);

// Puts the saved handlers and the calling thread's signal stack back.
void RemoveFaultHandlers();

// An address range [Low, Top); empty when Low == Top.
struct StackRange {
  uintptr_t Low = 0;
  uintptr_t Top = 0;
  bool Contains(uintptr_t p) const { return Low <= p && p < Top; }
};

// The calling thread's own stack, as the system placed it. Known without a
// system call for the main thread once the fault handlers are installed and
// for every thread started since; asked of the system (and remembered) for
// any other. Empty when the system cannot say. Safe in a signal handler once
// known.
StackRange ThreadStack();

// The calling thread's signal stack; empty when it has none of ours.
StackRange ThreadSignalStack();

// Gives the calling thread a signal stack of its own unless it has one (the
// threads the process creates get theirs at their start). False when the
// system refuses.
bool EnsureThreadSignalStack();

// Ends the process by the alarm signal after `seconds`, unless it has ended
// by then: a watchdog for work that may hang in a broken process.
void EndProcessAfter(unsigned seconds);

// Ends the process at once with `code`, running no exit handlers and no
// destructors (the state of a process that is being ended may be broken).
[[noreturn]] void ExitProcess(int code);

}  // namespace platform
