// Stack capture: at a raise, the code addresses of the raising thread's call
// chain are recorded, innermost first, for the exception report to print
// with unit, routine and line.
//
// The walk follows the chain of saved frame pointers through the program's
// own code, which always keeps one (x86-64: a frame pointer points at the
// caller's saved frame pointer, the return address lies one word above).
// Where a return address leads into code without frame pointers (the C and
// C++ libraries, Qt), the next frame is found from that code's call-frame
// information instead, until the chain is back in the program's code. Every
// stack word read is first checked to lie in the walked thread's own stack
// (or its signal stack) at or above the current frame, so a garbage frame
// pointer ends the walk instead of faulting.
//
// Two kinds of capture fill two kinds of list. CaptureStackTrace and
// CaptureFaultStackTrace fill StackTrace with every field of each position.
// The capture of a language raise (CaptureAddressTrace), which runs at every
// throw, the caught ones included, records the return addresses and their
// depths alone, into an AddressTrace: the report prints nothing else. Where a
// raise's trace is handed on as a StackTraceList (RaiseHook.h), the frame
// fields of its entries (CallerFrame, FrameSize, ArgWords, ArgsPtr, Frame)
// are 0; the unit, routine and line of each address are looked up only when
// a report prints it (ExceptionLog.h), never at the raise.
//
// Threads: every thread has its own StackTrace, its own memos of its last
// walks of addresses and its own stack bounds (thread-local), so a raise on
// one thread never disturbs the trace that another is reporting. The code
// range is the process's, set once by the first walk of any thread (under
// an atomic flag) and read-only afterwards.
// A capture allocates nothing, takes no lock and may run in a signal handler.
#pragma once

#include <cstdint>

namespace crash {

// One stack position. All fields are pointer-sized.
struct StackEntry {
  uintptr_t Address;      // the return address found, or the first address handed to a capture
  uintptr_t Depth;        // 1-based ordinal among the positions the walk reported; 0 for the
                          // first address
  uintptr_t CallerFrame;  // the frame pointer saved in this frame (the caller's frame)
  uintptr_t FrameSize;    // CallerFrame - Frame, wrapping
  uintptr_t ArgWords;     // (FrameSize - 16) / 8: words between the return address and the
                          // caller's frame
  uintptr_t ArgsPtr;      // Frame + 16, the first word above the return address
  uintptr_t Frame;        // the frame pointer itself; the return address is at Frame + 8
                          // (for a frame found from call-frame information: its CFA - 16)
};

// Room in StackTrace: 49 positions.
constexpr int32_t kMaxStackEntries = 49;

struct StackTraceList {
  StackEntry Entries[kMaxStackEntries];
  int32_t Count;  // leading entries filled, 0 to kMaxStackEntries
};

// The positions of this thread's most recent CaptureStackTrace or
// CaptureFaultStackTrace. Zero at the thread's start; every such capture
// clears it and fills it anew.
extern thread_local StackTraceList StackTrace;

// The return addresses of one capture and their depths; what a StackTrace
// entry holds beside Address and Depth is not recorded. The depths of a walk
// are consecutive, so two numbers give them all.
struct AddressTrace {
  int32_t Count;          // leading addresses filled, 0 to kMaxStackEntries; the rest are stale
  uintptr_t FirstDepth;   // the Depth of Addresses[0]
  uintptr_t SecondDepth;  // the Depth of Addresses[1]; each later one is one deeper
  uintptr_t Addresses[kMaxStackEntries];
};

// The entries of `trace` as a capture's list: Address and Depth of each, the
// other fields 0, the entries after the last one zero.
inline void AddressTraceToList(const AddressTrace& trace, StackTraceList& list) {
  list = StackTraceList{};
  const int32_t count =
      trace.Count < 0 ? 0 : (trace.Count > kMaxStackEntries ? kMaxStackEntries : trace.Count);
  list.Count = count;
  for (int32_t e = 0; e < count; ++e) {
    list.Entries[e].Address = trace.Addresses[e];
    list.Entries[e].Depth =
        e == 0 ? trace.FirstDepth : trace.SecondDepth + static_cast<uintptr_t>(e - 1);
  }
}

// The addresses and depths of `list` (whose depths rise one by one after its
// first entry, as every capture's do).
inline void ListToAddressTrace(const StackTraceList& list, AddressTrace& trace) {
  const int32_t count =
      list.Count < 0 ? 0 : (list.Count > kMaxStackEntries ? kMaxStackEntries : list.Count);
  trace.Count = count;
  trace.FirstDepth = count > 0 ? list.Entries[0].Depth : 0;
  trace.SecondDepth = count > 1 ? list.Entries[1].Depth : 0;
  for (int32_t e = 0; e < count; ++e) trace.Addresses[e] = list.Entries[e].Address;
}

// The running program's code range, fixed by the first walk (0 until then).
extern uintptr_t CodeStart;
extern uintptr_t CodeEnd;

// Where a walk stands: one frame of the chain, and the stack it may read.
struct WalkState {
  uintptr_t Pc;       // where the frame executes: a return address into it, or (Exact) the
                      // instruction that was interrupted
  uintptr_t Sp;       // the frame's stack pointer: nothing below it is read
  uintptr_t Fp;       // the frame-pointer register (rbp) in that frame
  bool Exact;         // Pc is an interrupted instruction, not a return address
  bool FramePointer;  // Fp is the frame's own frame pointer (code of ours, past its prologue)
  uintptr_t Low;      // the stack being walked: reads lie in [max(Low, Sp), Top)
  uintptr_t Top;
  uintptr_t NextLow;  // the thread's own stack while the walk is on its signal stack, which
  uintptr_t NextTop;  // a signal frame leads back to; 0 otherwise
};

// Receives each position of a walk; returns false to end the walk.
using StackEntryProc = bool (*)(const StackEntry& entry, uintptr_t userValue);

// Sets CodeStart and CodeEnd (the program's executable segment) on the first
// call of the process; later calls do nothing.
void InitTraceBounds();

// CodeStart < p < CodeEnd: code of the program's own, which keeps frame pointers.
bool IsCodeAddress(uintptr_t p);

// True when the word at `p` may be read by the walk at `state`: aligned, at or
// above the current frame's stack pointer and below the top of its stack.
bool IsStackAddress(const WalkState& state, uintptr_t p);

// Steps from the frame at `state` to its caller: fills `entry` for the
// caller's position (adding 1 to entry.Depth) and moves `state` there. By the
// frame pointer where the frame has one, otherwise by call-frame information.
// False when the chain ends: the outermost frame, a frame that does not rise,
// a read that would leave the stack, or code that nothing describes.
bool NextStackFrame(WalkState& state, StackEntry& entry);

// The walk state of the calling thread at `fp`, the frame of a routine of
// ours; false when `fp` lies in none of the thread's stacks.
bool StartWalkAtFrame(uintptr_t fp, WalkState& state);
// The walk state of an interrupted instruction (a fault) of the calling
// thread; false when `sp` lies in none of its stacks.
bool StartWalkAtFault(uintptr_t pc, uintptr_t sp, uintptr_t fp, WalkState& state);

// Reports the positions of the calling thread's stack to `proc`, innermost
// first, beginning with the walker's own frame (whose return address leads
// into its caller), until `proc` returns false or the chain ends.
void WalkStackFrames(StackEntryProc proc, uintptr_t userValue);

// The StackEntryProc of a capture; `skipCount` is its user value. Stores the
// positions deeper than skipCount; false once StackTrace is full.
bool StoreStackEntry(const StackEntry& entry, uintptr_t skipCount);

// Clears StackTrace; stores firstAddr (when not 0) as entry 0 with Depth 0,
// then the walked positions of Depth skipCount + 1 and beyond. Allocates
// nothing.
void CaptureStackTrace(uintptr_t skipCount, uintptr_t firstAddr);

// What CaptureStackTrace(skipCount, 0) would store, but the return addresses
// alone, into `trace`: the capture of every language raise, made as cheap as
// a walk can be. Only the count and the addresses it finds are written (the
// addresses after the count are left as they were). Allocates nothing.
//
// The thread keeps memos of its last few such walks (eight): where each
// started and every stack word it read. A capture that starts where a memo's
// did and finds all of that memo's words unchanged has its addresses without
// walking (checking them does not wait on each load as a walk does);
// otherwise it walks, and that walk replaces the memo used longest ago. A
// walk through the rules of code that may be unloaded is not kept; a capture
// begun inside another on the same thread (in a signal handler) may use the
// memos but writes none.
void CaptureAddressTrace(uintptr_t skipCount, AddressTrace& trace);

// Drops this thread's memos: the next CaptureAddressTrace walks (for the
// benchmark that times the walk itself).
void ForgetWalkMemo();

// Clears StackTrace; stores the interrupted instruction `pc` as entry 0 with
// Depth 0, then its callers from the fault's own registers: nothing of the
// machinery that handles the fault is in the trace.
void CaptureFaultStackTrace(uintptr_t pc, uintptr_t sp, uintptr_t fp);

// A code address as an offset from the program's logical origin, its load
// address + kLogicalOriginOffset (LIUtils.h), wrapping.
uintptr_t LogicalAddress(uintptr_t addr);

}  // namespace crash
