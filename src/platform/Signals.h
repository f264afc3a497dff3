// Hardware faults (SIGSEGV, SIGFPE, SIGBUS, SIGILL) delivered to the program:
// what happened, and a way to let the interrupted code go on into a routine
// of the program's choosing, as if the faulting instruction had called it.
#pragma once

#include <cstdint>

namespace platform {

struct FaultInfo {
  int Signal;         // SIGSEGV, SIGFPE, SIGBUS or SIGILL
  int Code;           // si_code: SEGV_MAPERR, FPE_INTDIV, ILL_ILLOPN, ...
  uintptr_t Address;  // the data address that faulted (SIGSEGV, SIGBUS), else the instruction
  uintptr_t Pc;       // the instruction that faulted
  uintptr_t Sp;       // the stack pointer at the fault
  bool Write;         // the access was a write
  bool Execute;       // the access was an instruction fetch
};

// Decides what becomes of a fault; runs on the signal stack. Returns the
// address of a routine that the interrupted code is to call (it gets the
// faulting instruction's address + 1 as its return address, so that the
// unwinder finds the handlers around that instruction), or 0 to let the
// fault take the system's default action.
using FaultProc = uintptr_t (*)(const FaultInfo& fault);

// Installs the handler of the four signals, run on a signal stack of its own
// for the calling thread (so that stack overflow reaches it too). Saves what
// was there before. False when the system refuses.
bool InstallFaultHandlers(FaultProc proc);

// Puts the saved handlers and signal stack back.
void RemoveFaultHandlers();

}  // namespace platform
