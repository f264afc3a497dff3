/*
 * Turns an object's unwinding tables into one small rule per code address. DecodeFrameRule finds
 * the function's entry (FDE) by binary search, parses the common entry (CIE) it points back to,
 * then runs the CIE's program and the function's own to reach the row for the address.
 * FindAndCacheFrameRule is the way in on a cache miss: it decodes, then stores the packed rule in
 * the thread's cache if the code is pinned. PinLoadedCode fills the shared range table that
 * decides this, and walks read that table without a lock.
 */
#include "crash/CallFrameInfo.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "crash/StackCapture.h"
#include "platform/FrameInfo.h"

namespace crash {

namespace {

// DWARF register numbers of x86-64.
constexpr uint64_t kRegFp = 6;
// In x86-64 numbering 7 is rsp and 6 is rbp; 16 is no real register but the column that stands for
// the return address.
constexpr uint64_t kRegSp = 7;
constexpr uint64_t kRegReturn = 16;

// Pointer encodings (DW_EH_PE_*).
constexpr uint8_t kEncOmit = 0xFF;
// An encoding byte splits into these fields: 0x1B is format 0x0B (signed, 4 bytes) applied as 0x10
// (pc-relative).
constexpr uint8_t kEncFormat = 0x0F;
constexpr uint8_t kEncApply = 0x70;
constexpr uint8_t kEncIndirect = 0x80;

// Seven bits per byte, lowest group first, and the top bit says that more follow: E5 8E 26 gives
// 0x65 + (0x0E << 7) + (0x26 << 14) = 624485. Bits beyond 64 are dropped, but their bytes are
// still consumed so that `p` ends up behind the number.
uint64_t ReadUleb(const uint8_t*& p) {
  uint64_t value = 0;
  unsigned shift = 0;
  uint8_t byte;
  do {
    byte = *p++;
    if (shift < 64) value |= uint64_t{byte & 0x7Fu} << shift;
    shift += 7;
  } while (byte & 0x80);
  return value;
}

int64_t ReadSleb(const uint8_t*& p) {
  int64_t value = 0;
  unsigned shift = 0;
  uint8_t byte;
  do {
    byte = *p++;
    if (shift < 64) value |= static_cast<int64_t>(uint64_t{byte & 0x7Fu} << shift);
    shift += 7;
  } while (byte & 0x80);
  // Bit 0x40 of the last byte is the sign and is extended upwards: the single byte 0x78 is 120,
  // and with -(1 << 7) merged in it becomes -8, the usual data alignment.
  if (shift < 64 && (byte & 0x40)) value |= -(int64_t{1} << shift);
  return value;
}

// Copies byte by byte because values in these tables need not be aligned for their type.
template <typename T>
T ReadRaw(const uint8_t*& p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  p += sizeof value;
  return value;
}

// An encoded pointer; `dataBase` is what a data-relative value counts from.
// False for an encoding not used in unwinding tables.
bool ReadEncoded(const uint8_t*& p, uint8_t encoding, uintptr_t dataBase, uintptr_t& out) {
  if (encoding == kEncOmit) return false;
  // Taken before the value is read: a pc-relative value counts from its own first byte, not from
  // the byte after it.
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  uintptr_t value;
  switch (encoding & kEncFormat) {
    case 0x00: value = ReadRaw<uint64_t>(p); break;
    case 0x01: value = ReadUleb(p); break;
    case 0x02: value = ReadRaw<uint16_t>(p); break;
    case 0x03: value = ReadRaw<uint32_t>(p); break;
    case 0x04: value = ReadRaw<uint64_t>(p); break;
    case 0x09: value = static_cast<uintptr_t>(ReadSleb(p)); break;
    case 0x0A: value = static_cast<uintptr_t>(static_cast<int64_t>(ReadRaw<int16_t>(p))); break;
    case 0x0B: value = static_cast<uintptr_t>(static_cast<int64_t>(ReadRaw<int32_t>(p))); break;
    case 0x0C: value = ReadRaw<uint64_t>(p); break;
    default: return false;
  }
  switch (encoding & kEncApply) {
    case 0x00: break;
    case 0x10: value += at; break;        // pc-relative
    case 0x30: value += dataBase; break;  // data-relative
    default: return false;
  }
  if (encoding & kEncIndirect) return false;  // never in the tables we read
  out = value;
  return true;
}

// The size of a value of an encoding, for skipping it.
bool SkipEncoded(const uint8_t*& p, uint8_t encoding) {
  uintptr_t ignored;
  // The indirect bit is masked off because it changes what a value means, not how long it is;
  // ReadEncoded would otherwise refuse it. So 0x9B is skipped as 0x1B, four bytes.
  return ReadEncoded(p, static_cast<uint8_t>(encoding & ~kEncIndirect), 0, ignored);
}

// What the CFA program says about the registers we follow.
struct Rules {
  // The defaults describe a function's first instruction: the call has just pushed the return
  // address, so the CFA is rsp + 8 and the return address lies at CFA - 8.
  uint64_t cfaReg = kRegSp;
  int64_t cfaOffset = 8;
  bool cfaExpression = false;
  int64_t fpOffset = 0;
  bool fpSaved = false;
  int64_t raOffset = -8;
  bool raUndefined = false;
  bool raOther = false;  // saved in a way we do not follow
};

// The parts of a CIE that its FDEs depend on. The two pointers lead into the loaded object's
// table, so a Cie must not outlive that object's mapping.
struct Cie {
  uint64_t codeAlign = 1;
  int64_t dataAlign = -8;
  uint64_t raReg = kRegReturn;
  uint8_t fdeEncoding = 0;
  bool augmented = false;
  bool signalFrame = false;
  const uint8_t* instructions = nullptr;
  const uint8_t* end = nullptr;
};

bool ParseCie(const uint8_t* p, Cie& cie) {
  uint32_t length = ReadRaw<uint32_t>(p);
  // A zero length ends the table, and 0xFFFFFFFF announces the 64-bit form, which is not read
  // here.
  if (length == 0 || length == 0xFFFFFFFF) return false;
  // The length counts from behind its own field, where `p` now stands.
  cie.end = p + length;
  if (ReadRaw<uint32_t>(p) != 0) return false;  // not a CIE
  uint8_t version = *p++;
  const char* augmentation = reinterpret_cast<const char*>(p);
  p += std::strlen(augmentation) + 1;
  if (augmentation[0] == 'e' && augmentation[1] == 'h') p += sizeof(uintptr_t);
  cie.codeAlign = ReadUleb(p);
  cie.dataAlign = ReadSleb(p);
  // Version 1 stores the register as one plain byte, later versions as a ULEB number.
  cie.raReg = version == 1 ? *p++ : ReadUleb(p);
  const uint8_t* afterData = nullptr;
  bool unknown = false;
  for (const char* a = augmentation; *a && !unknown; ++a) {
    switch (*a) {
      case 'z': {
        // With "z" the size of the augmentation data is known up front; this is what lets an
        // unknown letter after it be passed over.
        uint64_t size = ReadUleb(p);
        afterData = p + size;
        cie.augmented = true;
        break;
      }
      // Only the encoding byte is here. The pointer it describes sits in each FDE's augmentation
      // data, which DecodeFrameRule skips by size.
      case 'L': ++p; break;
      case 'R': cie.fdeEncoding = *p++; break;
      case 'S': cie.signalFrame = true; break;
      case 'P': {
        uint8_t encoding = *p++;
        if (!SkipEncoded(p, encoding)) return false;
        break;
      }
      case 'e': case 'h': break;
      default:
        // An augmentation we do not know: its data can only be skipped as a whole.
        if (!afterData) return false;
        unknown = true;
        break;
    }
  }
  // Goes by the stated size, not by what the letters consumed, so the program is found even after
  // an unknown letter.
  if (afterData) p = afterData;
  cie.instructions = p;
  return true;
}

// Runs a CFA program up to the row that holds `pc`. False on a form we do
// not follow where it matters.
bool RunProgram(const uint8_t* p, const uint8_t* end, const Cie& cie, uintptr_t loc, uintptr_t pc,
                Rules& rules, const Rules& initial) {
  // A fixed stack keeps the walk free of allocation; a ninth nested remember_state makes the
  // decoding fail.
  constexpr int kStateDepth = 8;
  Rules saved[kStateDepth];
  int depth = 0;
  // Only rbp and the return address are followed. Callers still read the operands for every other
  // register, since `p` has to land on the next opcode.
  auto setOffset = [&](uint64_t reg, int64_t offset) {
    if (reg == kRegFp) {
      rules.fpSaved = true;
      rules.fpOffset = offset;
    } else if (reg == cie.raReg) {
      rules.raOffset = offset;
      rules.raUndefined = rules.raOther = false;
    }
  };
  // Goes back to the row that the CIE's program set up, not to the previous row.
  auto restore = [&](uint64_t reg) {
    if (reg == kRegFp) {
      rules.fpSaved = initial.fpSaved;
      rules.fpOffset = initial.fpOffset;
    } else if (reg == cie.raReg) {
      rules.raOffset = initial.raOffset;
      rules.raUndefined = initial.raUndefined;
      rules.raOther = initial.raOther;
    }
  };
  auto other = [&](uint64_t reg, bool undefined) {
    if (reg == kRegFp) {
      rules.fpSaved = false;
    } else if (reg == cie.raReg) {
      rules.raUndefined = undefined;
      // Noted instead of refused at once: a later row at or before `pc` may save the return
      // address plainly again, and setOffset then clears the mark.
      rules.raOther = !undefined;
    }
  };
  while (p < end) {
    uint8_t op = *p++;
    uint8_t low = op & 0x3F;
    switch (op & 0xC0) {
      case 0x40:
        loc += low * cie.codeAlign;
        // A new row starts at `loc`, so the rules gathered so far are the answer once it passes
        // `pc`. With a start of 0x1000 and an advance of 4, pc 0x1003 stops here with the old row,
        // while pc 0x1004 goes on and takes the changes that follow.
        if (loc > pc) return true;
        continue;
      // The operand is scaled by the data alignment: opcode 0x86 with operand 2 and alignment -8
      // puts the saved rbp at CFA - 16.
      case 0x80: setOffset(low, static_cast<int64_t>(ReadUleb(p)) * cie.dataAlign); continue;
      case 0xC0: restore(low); continue;
      default: break;
    }
    switch (op) {
      case 0x00: break;  // nop
      case 0x01: {       // set_loc
        uintptr_t to;
        if (!ReadEncoded(p, cie.fdeEncoding, 0, to)) return false;
        loc = to;
        if (loc > pc) return true;
        break;
      }
      case 0x02: loc += *p++ * cie.codeAlign; if (loc > pc) return true; break;
      case 0x03: loc += ReadRaw<uint16_t>(p) * cie.codeAlign; if (loc > pc) return true; break;
      case 0x04: loc += ReadRaw<uint32_t>(p) * cie.codeAlign; if (loc > pc) return true; break;
      case 0x05: {  // offset_extended
        uint64_t reg = ReadUleb(p);
        setOffset(reg, static_cast<int64_t>(ReadUleb(p)) * cie.dataAlign);
        break;
      }
      case 0x06: restore(ReadUleb(p)); break;
      case 0x07: other(ReadUleb(p), true); break;   // undefined
      case 0x08: {                                  // same_value
        uint64_t reg = ReadUleb(p);
        if (reg == kRegFp) rules.fpSaved = false;
        else other(reg, false);
        break;
      }
      case 0x09: {  // register
        uint64_t reg = ReadUleb(p);
        ReadUleb(p);
        other(reg, false);
        break;
      }
      case 0x0A:
        if (depth == kStateDepth) return false;
        saved[depth++] = rules;
        break;
      case 0x0B:
        if (depth == 0) return false;
        rules = saved[--depth];  // the CFA rule with the rest, as the system's unwinder does
        break;
      case 0x0C:  // def_cfa
        rules.cfaReg = ReadUleb(p);
        rules.cfaOffset = static_cast<int64_t>(ReadUleb(p));
        rules.cfaExpression = false;
        break;
      // The offset stays as it was: after "push rbp; mov rbp, rsp" the CFA merely changes from rsp
      // + 16 to rbp + 16.
      case 0x0D: rules.cfaReg = ReadUleb(p); rules.cfaExpression = false; break;
      case 0x0E: rules.cfaOffset = static_cast<int64_t>(ReadUleb(p)); break;
      case 0x0F: {  // def_cfa_expression
        uint64_t size = ReadUleb(p);
        p += size;
        // The expression is skipped, not evaluated. DecodeFrameRule refuses it only if it is still
        // in force at `pc`, so other rows of the same function remain usable.
        rules.cfaExpression = true;
        break;
      }
      case 0x10: {  // expression
        uint64_t reg = ReadUleb(p);
        uint64_t size = ReadUleb(p);
        p += size;
        other(reg, false);
        break;
      }
      case 0x11: {  // offset_extended_sf
        uint64_t reg = ReadUleb(p);
        setOffset(reg, ReadSleb(p) * cie.dataAlign);
        break;
      }
      case 0x12:  // def_cfa_sf
        rules.cfaReg = ReadUleb(p);
        rules.cfaOffset = ReadSleb(p) * cie.dataAlign;
        rules.cfaExpression = false;
        break;
      case 0x13: rules.cfaOffset = ReadSleb(p) * cie.dataAlign; break;
      case 0x14: {  // val_offset
        uint64_t reg = ReadUleb(p);
        ReadUleb(p);
        other(reg, false);
        break;
      }
      case 0x15: {  // val_offset_sf
        uint64_t reg = ReadUleb(p);
        ReadSleb(p);
        other(reg, false);
        break;
      }
      case 0x16: {  // val_expression
        uint64_t reg = ReadUleb(p);
        uint64_t size = ReadUleb(p);
        p += size;
        other(reg, false);
        break;
      }
      // Does not affect the rules, but its operand must be consumed.
      case 0x2E: ReadUleb(p); break;  // GNU_args_size
      case 0x2F: {                    // GNU_negative_offset_extended
        uint64_t reg = ReadUleb(p);
        setOffset(reg, -static_cast<int64_t>(ReadUleb(p)) * cie.dataAlign);
        break;
      }
      default: return false;
    }
  }
  // The program ran out before passing `pc`: the last row holds up to the end of the function.
  return true;
}

// The FDE for `pc` from the binary-search table of an .eh_frame_hdr.
const uint8_t* FindFde(const uint8_t* hdr, uintptr_t pc) {
  const uint8_t* p = hdr;
  if (*p++ != 1) return nullptr;  // version
  uint8_t framePtrEncoding = *p++;
  uint8_t countEncoding = *p++;
  uint8_t tableEncoding = *p++;
  const uintptr_t base = reinterpret_cast<uintptr_t>(hdr);
  uintptr_t ignored;
  // Its value is not needed, but decoding it moves `p` on to the count.
  if (!ReadEncoded(p, framePtrEncoding, base, ignored)) return nullptr;
  uintptr_t count;
  if (!ReadEncoded(p, countEncoding, base, count) || count == 0) return nullptr;
  // The table that every linker writes: pairs of 4-byte offsets from hdr.
  if (tableEncoding != 0x3B) return nullptr;
  const auto* table = reinterpret_cast<const int32_t*>(p);
  size_t lo = 0;
  size_t hi = count;
  // Keeps entry `lo` at or below `pc` (or `lo` at 0) and entry `hi` above it (or `hi` at the
  // count). For starts 0x100, 0x200, 0x300 and pc 0x250, `lo` goes to 1, then `hi` to 2, and entry
  // 1 is taken.
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    if (base + static_cast<intptr_t>(table[2 * mid]) <= pc) lo = mid;
    else hi = mid;
  }
  // The loop can end at entry 0 without having compared it, so an address before the first
  // function is caught here.
  if (base + static_cast<intptr_t>(table[2 * lo]) > pc) return nullptr;
  // This is the last function starting at or before `pc`; whether it reaches as far as `pc` is for
  // DecodeFrameRule to check.
  return hdr + table[2 * lo + 1];
}

}  // namespace

// `rule` is written only after both programs have run, but a false return may still leave it
// partly filled: use it only on true.
bool DecodeFrameRule(const uint8_t* hdr, uintptr_t pc, FrameRule& rule) {
  const uint8_t* fde = FindFde(hdr, pc);
  if (!fde) return false;
  const uint8_t* p = fde;
  uint32_t length = ReadRaw<uint32_t>(p);
  if (length == 0 || length == 0xFFFFFFFF) return false;
  const uint8_t* end = p + length;
  // The distance to the CIE counts back from this field itself, so its address is kept before the
  // read moves `p`.
  const uint8_t* ciePointerAt = p;
  uint32_t cieOffset = ReadRaw<uint32_t>(p);
  if (cieOffset == 0) return false;
  Cie cie;
  if (!ParseCie(ciePointerAt - cieOffset, cie)) return false;
  uintptr_t start;
  if (!ReadEncoded(p, cie.fdeEncoding, 0, start)) return false;
  uintptr_t range;
  // The range is a length, so only the format bits apply; a pc-relative encoding would add an
  // address to it.
  if (!ReadEncoded(p, cie.fdeEncoding & kEncFormat, 0, range)) return false;
  // Subtracting after the first test avoids computing start + range, which could wrap. The end is
  // exclusive, and an address in a gap between functions fails here.
  if (pc < start || pc - start >= range) return false;
  if (cie.augmented) {
    uint64_t size = ReadUleb(p);
    p += size;
  }
  Rules initial;
  // `initial` is both the target and the row to restore, so a restore in this program changes
  // nothing. The second run works on a copy, which leaves `initial` intact for its restores.
  if (!RunProgram(cie.instructions, cie.end, cie, 0, 0, initial, initial)) return false;
  // The CIE's program has no locations: it sets the rules at the start of
  // every function. Run with `loc` 0 and `pc` 0 it never stops early.
  Rules rules = initial;
  if (!RunProgram(p, end, cie, start, pc, rules, initial)) return false;

  rule = FrameRule{};
  rule.SignalFrame = cie.signalFrame;
  // Tested before the CFA form, since the walker takes the registers from the ucontext instead; a
  // trampoline's CFA may well be an expression, which would be refused below.
  if (cie.signalFrame) return true;
  if (rules.raUndefined) {
    rule.Outermost = true;
    return true;
  }
  if (rules.cfaExpression || rules.raOther) return false;
  if (rules.cfaReg == kRegSp) rule.CfaBase = FrameRule::kSp;
  else if (rules.cfaReg == kRegFp) rule.CfaBase = FrameRule::kFp;
  else return false;
  rule.CfaOffset = static_cast<int32_t>(rules.cfaOffset);
  rule.ReturnOffset = static_cast<int32_t>(rules.raOffset);
  rule.FpSaved = rules.fpSaved;
  rule.FpOffset = rules.fpSaved ? static_cast<int32_t>(rules.fpOffset) : 0;
  return true;
}

constinit thread_local FrameRuleCacheEntry FrameRuleCache[kFrameRuleCacheSize];

namespace {

// The executable segments of the code that stays loaded: written by
// PinLoadedCode only (under PinLock), each range before the count that
// shows it, so that a walk on any thread reads whole ranges.
constexpr size_t kMaxPinnedRanges = 256;
// Ranges are only appended, never changed or removed, so one that a reader has seen stays valid.
platform::CodeRange PinnedRanges[kMaxPinnedRanges];
std::atomic<size_t> PinnedCount{0};
std::mutex PinLock;

// Two signed 12-bit fields of a packed rule.
constexpr int32_t kSmallMin = -2048;
constexpr int32_t kSmallMax = 2047;

// Writes the whole entry at once (see FrameRuleCacheEntry).
void StoreFrameRuleEntry(FrameRuleCacheEntry& slot, uintptr_t pc, uint64_t packed) {
  __attribute__((vector_size(16))) long long both = {static_cast<long long>(pc),
                                                     static_cast<long long>(packed)};
  // movdqa needs a 16-byte aligned address, which the entry's alignas provides; separate stores of
  // the two halves could be split by a signal.
  asm volatile("movdqa %1, %0" : "=m"(slot) : "x"(both));
}

}  // namespace

bool PackFrameRule(const FrameRule& rule, uint64_t& packed) {
  // An rbp that is not saved packs as offset 0, so a stale FpOffset cannot make the rule unfit for
  // the cache.
  const int32_t fpOffset = rule.FpSaved ? rule.FpOffset : 0;
  if (rule.ReturnOffset < kSmallMin || rule.ReturnOffset > kSmallMax || fpOffset < kSmallMin ||
      fpOffset > kSmallMax)
    return false;
  // For CFA = rbp + 16, return address at -8 and rbp at -16, the fields are 0x10, 0xFF8, 0xFF0,
  // then 2 for kFp and the FpSaved bit: 0x06FF0FF800000010. UnpackFrameRule must keep the same
  // layout.
  packed = uint64_t{static_cast<uint32_t>(rule.CfaOffset)} |
           (uint64_t{static_cast<uint32_t>(rule.ReturnOffset) & 0xFFFu} << 32) |
           (uint64_t{static_cast<uint32_t>(fpOffset) & 0xFFFu} << 44) |
           (uint64_t{static_cast<uint8_t>(rule.CfaBase) & 3u} << 56) |
           (uint64_t{rule.FpSaved} << 58) | (uint64_t{rule.Outermost} << 59) |
           (uint64_t{rule.SignalFrame} << 60);
  return true;
}

bool IsPinnedCode(uintptr_t pc) {
  InitTraceBounds();
  if (IsCodeAddress(pc)) return true;  // the program's own
  // Pairs with the release store in PinLoadedCode: each range below this count is seen completely
  // written.
  const size_t count = PinnedCount.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i)
    if (PinnedRanges[i].Start <= pc && pc < PinnedRanges[i].End) return true;
  return false;
}

void PinLoadedCode() {
  std::lock_guard<std::mutex> hold(PinLock);
  platform::CodeRange found[kMaxPinnedRanges];
  // Capped so that the loop stays within `found` whatever number comes back.
  const size_t count = std::min(platform::PinLoadedObjects(found, kMaxPinnedRanges),
                                kMaxPinnedRanges);
  // Relaxed is enough, as the count changes only under PinLock, which is held here.
  size_t pinned = PinnedCount.load(std::memory_order_relaxed);
  // Once the table is full, further ranges are left out; their rules are still found, but decoded
  // anew each time.
  for (size_t i = 0; i < count && pinned < kMaxPinnedRanges; ++i) {
    bool known = false;
    for (size_t k = 0; k < pinned && !known; ++k)
      known = PinnedRanges[k].Start == found[i].Start && PinnedRanges[k].End == found[i].End;
    if (known) continue;
    PinnedRanges[pinned] = found[i];
    // Must follow the write of the range: a walk on another thread may use the entry as soon as
    // the count shows it.
    PinnedCount.store(++pinned, std::memory_order_release);
  }
}

bool FindAndCacheFrameRule(uintptr_t pc, FrameRule& rule, bool* stable) {
  const bool pinned = IsPinnedCode(pc);
  // Set before the lookup so that it also covers a failed one. It is never set to true, so a walk
  // can pass one flag for all its frames and see whether any was unstable.
  if (!pinned && stable != nullptr) *stable = false;
  const uint8_t* hdr = platform::FrameInfoIndexOf(pc);
  if (!hdr || !DecodeFrameRule(hdr, pc, rule)) return false;
  uint64_t packed;
  // Address 0 marks an empty entry and is never stored. Two addresses that share a slot overwrite
  // each other, which costs a new decoding but never a wrong answer, since FindFrameRule compares
  // the full address.
  if (pinned && pc != 0 && PackFrameRule(rule, packed))
    StoreFrameRuleEntry(FrameRuleCache[FrameRuleSlot(pc)], pc, packed);
  return true;
}

}  // namespace crash
