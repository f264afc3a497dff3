// What the Windows build's crash room adds to the stack capture: walks that
// start from a thread's registers as the system gives them (a CONTEXT), the
// capture of a language raise in progress, and a capture into a list other
// than the thread's own StackTrace (for the fatal report, which must not
// touch thread-local storage that may not exist yet).
//
// Frames are found from the image's own unwind tables (RtlLookupFunctionEntry,
// RtlVirtualUnwind); a routine without an entry there is a leaf whose return
// address lies at its stack pointer.
#pragma once

#include <windows.h>

#include <cstdint>

#include "crash/StackCapture.h"

namespace crash {

// The walk state of the calling thread at the registers `context`, whose Rip
// is an instruction being executed (not a return address); false when its
// stack pointer lies outside the thread's stack.
bool StartWalkAtContext(const CONTEXT& context, WalkState& state);

// Clears `list` and fills it from `state` on: positions deeper than
// skipCount, with firstAddr (when not 0) as entry 0. Allocates nothing.
void CaptureInto(StackTraceList& list, const WalkState& state, uintptr_t skipCount,
                 uintptr_t firstAddr);

// Fills StackTrace for the language raise in progress on this thread (called
// from the raise routine's hook): the routine that threw first (the return
// address of its call of __cxa_throw), then its callers; nothing of the
// runtime's raise machinery. A rethrow (throw;, std::rethrow_exception) and
// the throw of a fault that was captured at its own registers keep the trace
// they already have: false, StackTrace untouched.
bool CaptureRaiseStackTrace();

// The function that a raise of a fault goes through (SystemExceptionsWin.cc):
// a raise from it was captured when the fault was mapped.
extern "C" [[noreturn]] void RaiseSystemException();

}  // namespace crash
