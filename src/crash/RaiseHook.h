// Raise interception: every raise, a language raise or a hardware fault
// turned into an exception, is announced through RaiseNotifyProc while the
// raising frames are still on the stack; the capture layer answers with a
// stack capture.
//
// The interception layer redirects the program's import of the language's
// raise routine (__cxa_throw from libstdc++) to HookedRaiseException and
// chains the exception-object mapper with HookedObjMapper. The capture layer
// installs CaptureOnRaise as RaiseNotifyProc.
//
// Start-up order: StartExceptionSupport, StartRaiseInterception, the other
// parts of the program, StartRaiseCapture; shut-down in reverse.
//
// Threads: the start and stop routines and the hook pointers below are set
// on the main thread before any other thread starts and after the last one
// ends, and only read in between; the capture runs on the raising thread and
// everything it changes (StackTrace, CaptureBusy) belongs to that thread.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "crash/SystemExceptions.h"

namespace crash {

// Announces a raise: the exception object (the thrown object, or null), the
// raise address (the return address into the raising routine, or the
// faulting instruction) and whether it is a hardware fault.
using RaiseNotifyProcType = void (*)(void* raisedObj, uintptr_t raiseAddr, bool isSystem);

// The module and routine whose import is redirected.
#ifdef _WIN32
// The C++ runtime of the Windows build raises every language exception
// through kernel32's RaiseException with this code (its raise is the
// system's structured exception; the runtime's code is linked into the
// program, so its calls go through the program's own import slot).
constexpr char kRaiseModule[] = "kernel32.dll";
constexpr char kRaiseProcName[] = "RaiseException";
constexpr uint32_t kLanguageRaiseCode = 0x20474343;
#else
constexpr char kRaiseModule[] = "libstdc++.so.6";
constexpr char kRaiseProcName[] = "__cxa_throw";
#endif

// Frames of the machinery below the first position worth reporting.
// A language raise: the capture's walker, CaptureStackTrace, CaptureOnRaise; the
// next frame is HookedRaiseException's, whose return address is the raise
// address.
constexpr uintptr_t kRaiseSkipCount = 3;
// A hardware fault announced without its registers (which the program's own
// fault handling never does: it walks from the fault's registers), whose
// address is stored first: the three above, then HookedObjMapper, the
// raising routine and the trampoline that the faulting instruction was made
// to call; the next frame is the faulting routine's caller.
constexpr uintptr_t kSystemSkipCount = 6;

// --- Interception layer ---

// The notification, null while nobody listens. This and the next are read
// by HookedRaiseException (RaiseHook.S) under their plain names, hence C
// linkage.
extern "C" RaiseNotifyProcType RaiseNotifyProc;
// The real raise routine while the import is redirected, null otherwise.
extern "C" void* OrigRaiseException;
// The mapper that was in force when the layer started, null otherwise.
extern ExceptObjMapperProc PrevObjMapper;

#ifdef _WIN32
// Stands in the import slots of RaiseException: a language raise (code
// kLanguageRaiseCode) is announced (when someone listens) with the thrown
// object; then every raise goes on to OrigRaiseException with its arguments
// untouched (RaiseHookWin.cc).
extern "C" void HookedRaiseException(uint32_t code, uint32_t flags, uint32_t argumentCount,
                                     const uintptr_t* arguments);
#else
// Stands in the raise routine's import slots: announces the raise (when
// someone listens) with the thrown object and its own return address, then
// goes on to OrigRaiseException with the arguments untouched, leaving no
// frame of its own behind (RaiseHook.S).
extern "C" void HookedRaiseException(void* thrownObject, std::type_info* type,
                                     void (*destroy)(void*));
#endif

// Maps through PrevObjMapper, then announces the fault with the object and
// the faulting instruction's address.
RaisedObject HookedObjMapper(const SystemExceptionRecord& record);

void StartRaiseInterception();
void StopRaiseInterception();

// --- Capture layer ---

// True while CaptureOnRaise runs on this thread: a raise during a capture is
// not traced, and the trace of the raise being captured is kept.
extern thread_local bool CaptureBusy;
// RaiseNotifyProc as it was when the capture layer started; called in turn.
extern RaiseNotifyProcType PrevRaiseNotifyProc;

// Captures the stack into StackTrace (a fault's address first, then its
// callers from the fault's own registers), then calls PrevRaiseNotifyProc.
// Whatever is raised inside (by the walk or the chained routine) is dropped,
// so the raise in progress goes on; CaptureBusy is cleared on every way out.
void CaptureOnRaise(void* raisedObj, uintptr_t raiseAddr, bool isSystem);

void StartRaiseCapture();
void StopRaiseCapture();

}  // namespace crash
