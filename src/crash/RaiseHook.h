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
// everything it changes (RaiseTrace, StackTrace, CaptureBusy) belongs to that
// thread.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "crash/StackCapture.h"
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
// kLanguageRaiseCode) but a rethrow is announced (when someone listens) with
// the thrown object, and its destructor in the runtime's header is exchanged
// for RaiseDestroyProc's; then every raise goes on to OrigRaiseException
// with its arguments untouched (RaiseHookWin.cc).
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

// The return addresses of this thread's latest traced raise: zero at the
// thread's start, filled anew by each capture of CaptureOnRaise.
extern constinit thread_local AddressTrace RaiseTrace;

// The trace of this thread's latest traced raise, as a capture's list.
void LatestRaiseTrace(StackTraceList& trace);

// Captures the stack into RaiseTrace, then calls PrevRaiseNotifyProc. A
// language raise's capture records the return addresses alone
// (CaptureAddressTrace); a fault's is taken whole into StackTrace (its
// address first, then its callers from the fault's own registers) and its
// addresses copied into RaiseTrace.
// Whatever is raised inside (by the walk or the chained routine) is dropped,
// so the raise in progress goes on; CaptureBusy is cleared on every way out.
void CaptureOnRaise(void* raisedObj, uintptr_t raiseAddr, bool isSystem);

// The exception object (the thrown object, as dynamic_cast<const void*>
// gives it) whose raise filled this thread's RaiseTrace (a fault's too, once
// it is an exception object), while that trace is kept nowhere else; null
// before any, and once a slot below keeps it.
extern thread_local const void* StackTraceObject;

// --- Traces kept with their exception objects ---
//
// RaiseTrace holds the latest capture of its thread only: a throw and catch
// between a raise and its report would replace it. So the raise hook, once
// the capture is done, hands the object and its destructor to
// RaiseDestroyProc, which keeps the trace's addresses in a slot of a table
// prepared at start-up and gives back a destructor of its own to be raised
// with in its place: the runtime calls that one when the object goes (after
// the last catch, or with the last exception_ptr, on whichever thread), and
// it frees the slot and calls the object's own. So a trace lives exactly as
// long as its object: a rethrow (throw;, std::rethrow_exception) keeps it,
// exceptions in flight together each have theirs, and an object that
// reuses a dead one's address is never given its trace.
//
// Threads: the table is the process's, its slots claimed and freed with
// atomic operations; no lock, no allocation, safe in a signal handler.

// Room for this many objects at once; a raise that finds every slot taken
// keeps its trace in RaiseTrace only.
constexpr int32_t kKeptTraceSlots = 64;

using RaiseDestroyType = void (*)(void*);
// Called by the raise hook (RaiseHook.S; HookedObjMapper for faults) after
// RaiseNotifyProc, with the object and its destructor (which may be null);
// returns the destructor to raise it with. Null while nobody keeps traces.
// On Windows the runtime raises an object again through the same hook (a
// throw; statement, a rethrow_exception): there the hook (RaiseHookWin.cc)
// calls this for the object's first raise only, and swaps the destructor in
// the runtime's header of the object.
extern "C" RaiseDestroyType (*RaiseDestroyProc)(void* raisedObj, RaiseDestroyType destroy);

// The capture layer's RaiseDestroyProc: keeps this thread's RaiseTrace with
// `raisedObj` when it was captured at that object's raise and a slot is free.
RaiseDestroyType KeepTraceWithObject(void* raisedObj, RaiseDestroyType destroy);

// True when `destroy` is a destructor that KeepTraceWithObject gave back:
// the object it destroys has its trace kept already.
bool IsKeptTraceDestroyer(RaiseDestroyType destroy);

// The trace captured at the raise of `object` (the thrown object), into
// `trace`: Address and Depth of each entry, the other fields 0. Looks in the
// kept traces, then at this thread's RaiseTrace while it is still that
// object's. False (trace untouched) when neither has it.
bool TraceOfException(const void* object, StackTraceList& trace);

// How many slots hold a trace right now (for tests).
int32_t KeptTraceCount();

// Installs CaptureOnRaise. On Linux it also pins the objects loaded by then
// (PinLoadedCode, CallFrameInfo.h), so that the captures may keep what they
// find in them: call it out of any signal handler.
void StartRaiseCapture();
void StopRaiseCapture();

}  // namespace crash
