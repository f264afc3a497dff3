// Stack capture: at a raise, the return addresses found along the chain of
// saved frame pointers are recorded in StackTrace, innermost first, for the
// exception report to print with unit, routine and line.
//
// x86-64 frame layout: a frame pointer points at the saved frame pointer of
// the caller; the return address lies one word above it.
#pragma once

#include <cstdint>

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
};

// Room in StackTrace: 49 positions.
constexpr int32_t kMaxStackEntries = 49;

struct StackTraceList {
  StackEntry Entries[kMaxStackEntries];
  int32_t Count;  // leading entries filled, 0 to kMaxStackEntries
};

// The positions of the most recent capture. Zero at start; every capture
// clears it and fills it anew.
extern StackTraceList StackTrace;

// The running program's code range and the capturing thread's stack top,
// fixed by the first walk (0 until then). StackLow is set by every walk.
extern uintptr_t CodeStart;
extern uintptr_t CodeEnd;
extern uintptr_t StackTop;
extern uintptr_t StackLow;

// Receives each position of a walk; returns false to end the walk.
using StackEntryProc = bool (*)(const StackEntry& entry, uintptr_t userValue);

// Sets CodeStart, CodeEnd (the program's executable segment) and StackTop
// (the top of the calling thread's stack) on its first call; later calls do
// nothing.
void InitTraceBounds();

// CodeStart < p < CodeEnd.
bool IsCodeAddress(uintptr_t p);
// StackLow < p < StackTop.
bool IsStackAddress(uintptr_t p);

// Follows the chain from fp to the next frame whose return address is code,
// fills `entry` for it (adding 1 to entry.Depth) and moves fp to the caller's
// frame. False when the chain leaves the stack, stops rising, or would read at
// or past StackTop.
bool NextStackFrame(uintptr_t& fp, StackEntry& entry);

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

// A code address as an offset from the program's logical origin, its load
// address + 4096 (wrapping).
uintptr_t LogicalAddress(uintptr_t addr);
