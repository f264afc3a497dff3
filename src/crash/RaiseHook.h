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
#pragma once

#include <cstdint>
#include <typeinfo>

#include "crash/SystemExceptions.h"

// Announces a raise: the exception object (the thrown object, or null), the
// raise address (the return address into the raising routine, or the
// faulting instruction) and whether it is a hardware fault.
using RaiseNotifyProcType = void (*)(void* raisedObj, uintptr_t raiseAddr, bool isSystem);

// The module and routine whose import is redirected.
constexpr char kRaiseModule[] = "libstdc++.so.6";
constexpr char kRaiseProcName[] = "__cxa_throw";

// Frames of the machinery below the first position worth reporting.
// A language raise: WalkStackFrames, CaptureStackTrace, CaptureOnRaise; the
// next frame is HookedRaiseException's, whose return address is the raise
// address.
constexpr uintptr_t kRaiseSkipCount = 3;
// A hardware fault, whose address is stored first: the three above, then
// HookedObjMapper, the raising routine and the trampoline that the faulting
// instruction was made to call (or, on the fatal path, the fatal raiser and
// the fault handler); the next frame is the faulting routine's caller.
constexpr uintptr_t kSystemSkipCount = 6;

// --- Interception layer ---

// The notification, null while nobody listens.
extern RaiseNotifyProcType RaiseNotifyProc;
// The real raise routine while the import is redirected, null otherwise.
extern void* OrigRaiseException;
// The mapper that was in force when the layer started, null otherwise.
extern ExceptObjMapperProc PrevObjMapper;

// Stands in the raise routine's import slots: announces the raise (when
// someone listens) with the thrown object and its own return address, then
// goes on to OrigRaiseException with the arguments untouched, leaving no
// frame of its own behind (RaiseHook.S).
extern "C" void HookedRaiseException(void* thrownObject, std::type_info* type,
                                     void (*destroy)(void*));

// Maps through PrevObjMapper, then announces the fault with the object and
// the faulting instruction's address.
RaisedObject HookedObjMapper(const SystemExceptionRecord& record);

void StartRaiseInterception();
void StopRaiseInterception();

// --- Capture layer ---

// True while CaptureOnRaise runs: a raise during a capture is not traced.
extern bool CaptureBusy;
// RaiseNotifyProc as it was when the capture layer started; called in turn.
extern RaiseNotifyProcType PrevRaiseNotifyProc;

// Captures the stack into StackTrace (a fault's address first), then calls
// PrevRaiseNotifyProc; an exception escaping that call is dropped, so the
// raise in progress goes on.
void CaptureOnRaise(void* raisedObj, uintptr_t raiseAddr, bool isSystem);

void StartRaiseCapture();
void StopRaiseCapture();
