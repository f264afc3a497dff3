#include "crash/StackCapture.h"

#include <cstring>

#include "platform/Image.h"

StackTraceList StackTrace;
uintptr_t CodeStart = 0;
uintptr_t CodeEnd = 0;
uintptr_t StackTop = 0;
uintptr_t StackLow = 0;

namespace {

// The saved pair at a frame pointer: caller's frame, then return address.
constexpr uintptr_t kPairSize = 2 * sizeof(uintptr_t);

}  // namespace

void InitTraceBounds() {
  if (CodeStart != 0) return;
  uintptr_t start = 0;
  uintptr_t end = 0;
  platform::ProgramCodeRange(start, end);
  uintptr_t low = 0;
  uintptr_t top = 0;
  platform::CurrentThreadStack(low, top);
  StackTop = top;
  CodeEnd = end;
  CodeStart = start;
}

bool IsCodeAddress(uintptr_t p) { return CodeStart < p && p < CodeEnd; }

bool IsStackAddress(uintptr_t p) { return StackLow < p && p < StackTop; }

// Reads saved frame pointers and return addresses of other routines' frames:
// the sanitizer must not see those reads as its own business. The bounds
// tests are written out here rather than called, since the differing
// sanitizer attributes would keep them from being inlined, and the walk runs
// at every raise.
__attribute__((no_sanitize("address"))) bool NextStackFrame(uintptr_t& fp, StackEntry& entry) {
  const uintptr_t codeStart = CodeStart;
  const uintptr_t codeEnd = CodeEnd;
  const uintptr_t stackLow = StackLow;
  const uintptr_t stackTop = StackTop;
  uintptr_t frame = fp;
  // The pair at the frame must lie wholly below StackTop; a chain that stops
  // rising ends the walk instead of looping.
  while (stackLow < frame && frame < stackTop && frame <= stackTop - kPairSize) {
    const uintptr_t* pair = reinterpret_cast<const uintptr_t*>(frame);
    uintptr_t caller = pair[0];
    uintptr_t ret = pair[1];
    uintptr_t next = caller > frame ? caller : 0;
    if (codeStart < ret && ret < codeEnd) {
      entry.Depth += 1;
      entry.Frame = frame;
      entry.ArgsPtr = frame + kPairSize;
      entry.CallerFrame = caller;
      entry.Address = ret;
      entry.FrameSize = caller - frame;
      entry.ArgWords = (entry.FrameSize - kPairSize) / sizeof(uintptr_t);
      fp = next;
      return true;
    }
    frame = next;
  }
  fp = frame;
  return false;
}

__attribute__((noinline)) void WalkStackFrames(StackEntryProc proc, uintptr_t userValue) {
  StackEntry entry;
  std::memset(&entry, 0, sizeof entry);
  InitTraceBounds();
  uintptr_t fp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  StackLow = fp - 1;
  while (NextStackFrame(fp, entry)) {
    if (!proc(entry, userValue)) break;
  }
}

bool StoreStackEntry(const StackEntry& entry, uintptr_t skipCount) {
  if (StackTrace.Count >= kMaxStackEntries) return false;
  if (entry.Depth > skipCount) {
    // Field by field: the walk has just written the entry a word at a time,
    // and a copy in wider pieces would stall on every one of those stores.
    StackEntry& stored = StackTrace.Entries[StackTrace.Count++];
    stored.Address = entry.Address;
    stored.Depth = entry.Depth;
    stored.CallerFrame = entry.CallerFrame;
    stored.FrameSize = entry.FrameSize;
    stored.ArgWords = entry.ArgWords;
    stored.ArgsPtr = entry.ArgsPtr;
    stored.Frame = entry.Frame;
  }
  return true;
}

__attribute__((noinline)) void CaptureStackTrace(uintptr_t skipCount, uintptr_t firstAddr) {
  std::memset(&StackTrace, 0, sizeof StackTrace);
  if (firstAddr != 0) {
    StackTrace.Entries[0].Address = firstAddr;
    StackTrace.Count = 1;
  }
  WalkStackFrames(StoreStackEntry, skipCount);
}

uintptr_t LogicalAddress(uintptr_t addr) { return addr - platform::ProgramLoadAddress() - 4096; }
