// The call-frame information of x86-64 code, read just far enough to step
// from a frame to its caller where no frame pointer leads there: where the
// frame's canonical frame address (CFA) lies, and where the return address
// and the caller's rbp were saved relative to it.
//
// Only the loaded objects' own tables are read (never the stack): the stack
// words that a rule names are read by the caller, which checks them first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crash {

// How to find the caller of the frame that is executing at one address.
struct FrameRule {
  enum Base : uint8_t { kNone, kSp, kFp };
  Base CfaBase = kNone;       // the CFA is this register...
  int32_t CfaOffset = 0;      // ...plus this
  int32_t ReturnOffset = -8;  // the return address is saved at CFA + this
  bool FpSaved = false;       // the caller's rbp is saved at CFA + FpOffset,
  int32_t FpOffset = 0;       // otherwise rbp still holds it
  bool Outermost = false;     // the return address is undefined: the stack ends here
  bool SignalFrame = false;   // a signal return trampoline: the interrupted
                              // registers lie in the ucontext at the stack pointer
};

// One thread's cache of decoded rules, by instruction address: a walk asks
// for the rule of every frame of code without frame pointers, and at every
// raise those are mostly the same few frames (the event loop, main). Each
// thread fills and reads only its own; constant-initialised, so that no
// access has to check first whether the thread has set it up.
struct FrameRuleCacheEntry {
  uintptr_t Pc = 0;  // 0: empty
  FrameRule Rule;
};
constexpr size_t kFrameRuleCacheSize = 512;
extern constinit thread_local FrameRuleCacheEntry FrameRuleCache[kFrameRuleCacheSize];

inline size_t FrameRuleSlot(uintptr_t pc) { return (pc ^ (pc >> 9)) % kFrameRuleCacheSize; }

// Decodes the rule for `pc` from the object that holds it and stores it in
// this thread's cache; what FindFrameRule does when the cache has no answer.
bool FindAndCacheFrameRule(uintptr_t pc, FrameRule& rule);

// Finds the rule for the instruction at `pc` (for a return address, pass the
// address - 1, which lies in the call). False when no loaded object has call-
// frame information for it, or it uses a form not handled here (an expression).
// Allocates nothing and takes no lock; rules are cached per thread. Inline,
// because a walk that finds the answer cached should not pay for a call.
inline bool FindFrameRule(uintptr_t pc, FrameRule& rule) {
  const FrameRuleCacheEntry& cached = FrameRuleCache[FrameRuleSlot(pc)];
  if (cached.Pc == pc && pc != 0) {
    rule = cached.Rule;
    return true;
  }
  return FindAndCacheFrameRule(pc, rule);
}

// Decodes the rule from one object's .eh_frame_hdr, without the cache. The
// tables are trusted to be well formed, as the loader trusts them.
bool DecodeFrameRule(const uint8_t* ehFrameHdr, uintptr_t pc, FrameRule& rule);

}  // namespace crash
