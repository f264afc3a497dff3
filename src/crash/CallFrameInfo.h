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
//
// Only rules of code that stays loaded for the rest of the run are kept (the
// program's own and what PinLoadedCode pinned): another object loaded where
// an unloaded one was can never be answered with the old one's rules.
//
// An entry is the address and its rule packed into 16 bytes, written and read
// with one instruction each: a signal that interrupts a lookup or a fill on
// the same thread (and walks, and fills, itself) sees the entry whole, before
// or after, never half of one rule and half of another.
struct alignas(16) FrameRuleCacheEntry {
  uintptr_t Pc = 0;      // 0: empty
  uint64_t Packed = 0;   // the rule, as PackFrameRule makes it
};
constexpr size_t kFrameRuleCacheSize = 512;
extern constinit thread_local FrameRuleCacheEntry FrameRuleCache[kFrameRuleCacheSize];

inline size_t FrameRuleSlot(uintptr_t pc) { return (pc ^ (pc >> 9)) % kFrameRuleCacheSize; }

// The rule in 64 bits; false when an offset does not fit (such a rule is
// decoded anew every time instead of cached).
bool PackFrameRule(const FrameRule& rule, uint64_t& packed);
inline FrameRule UnpackFrameRule(uint64_t packed) {
  FrameRule rule;
  rule.CfaOffset = static_cast<int32_t>(static_cast<uint32_t>(packed));
  // The two 12-bit offsets, sign-extended.
  rule.ReturnOffset = static_cast<int32_t>(static_cast<int64_t>(packed << 20) >> 52);
  rule.FpOffset = static_cast<int32_t>(static_cast<int64_t>(packed << 8) >> 52);
  rule.CfaBase = static_cast<FrameRule::Base>((packed >> 56) & 3);
  rule.FpSaved = (packed >> 58) & 1;
  rule.Outermost = (packed >> 59) & 1;
  rule.SignalFrame = (packed >> 60) & 1;
  return rule;
}

// The whole entry of `slot` at once (see FrameRuleCacheEntry).
inline void LoadFrameRuleEntry(const FrameRuleCacheEntry& slot, uintptr_t& pc, uint64_t& packed) {
  __attribute__((vector_size(16))) long long both;
  asm volatile("movdqa %1, %0" : "=x"(both) : "m"(slot));
  pc = static_cast<uintptr_t>(both[0]);
  packed = static_cast<uint64_t>(both[1]);
}

// Decodes the rule for `pc` from the object that holds it and, when that
// object stays loaded, stores it in this thread's cache; what FindFrameRule
// does when the cache has no answer. `stable` (when not null) is set false
// when the answer, found or not, is about code that may be unloaded.
bool FindAndCacheFrameRule(uintptr_t pc, FrameRule& rule, bool* stable = nullptr);

// Finds the rule for the instruction at `pc` (for a return address, pass the
// address - 1, which lies in the call). False when no loaded object has call-
// frame information for it, or it uses a form not handled here (an expression).
// Allocates nothing and takes no lock; rules are cached per thread. Inline,
// because a walk that finds the answer cached should not pay for a call.
// `stable`, when not null, is set false when the answer (found or not) is
// about code that may yet be unloaded, and left alone otherwise.
inline bool FindFrameRule(uintptr_t pc, FrameRule& rule, bool* stable = nullptr) {
  uintptr_t cachedPc;
  uint64_t packed;
  LoadFrameRuleEntry(FrameRuleCache[FrameRuleSlot(pc)], cachedPc, packed);
  if (cachedPc == pc && pc != 0) {
    rule = UnpackFrameRule(packed);
    return true;
  }
  return FindAndCacheFrameRule(pc, rule, stable);
}

// Keeps every object loaded now loaded for the rest of the run, so that
// walks may cache the rules of its code (above). Call it where nothing is
// being walked yet, out of any signal handler (it allocates and takes the
// loader's lock); at start-up, when the libraries the program needs are
// there. Later calls add what was loaded since.
void PinLoadedCode();

// True when the code at `pc` stays loaded for the rest of the run: the
// program's own or pinned.
bool IsPinnedCode(uintptr_t pc);

// Decodes the rule from one object's .eh_frame_hdr, without the cache. The
// tables are trusted to be well formed, as the loader trusts them.
bool DecodeFrameRule(const uint8_t* ehFrameHdr, uintptr_t pc, FrameRule& rule);

}  // namespace crash
