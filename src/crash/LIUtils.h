// Decoders of the small items of the line-information file: counted names,
// packed numbers and line-table records. They work in place on the loaded
// bytes and never read outside [pos, end): every routine takes the end of the
// data and returns nullptr when its item does not fit before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace crash {

// The base B of the name encoding: stored byte k of a name (k from 1) is the
// name's k-th character XOR the low eight bits of (kNameBase + k). Shared by
// the reader and the producer (tools/MakeRli.cc).
constexpr uint8_t kNameBase = 0xA7;

// The logical origin of every code offset, as a distance from the address
// the program is loaded at: offsets in the file, the "Logical" column of the
// exception report and the producer's link-time offsets all count from the
// program's load address + 4096. Shared by the capture, the reader and the
// producer (tools/MakeRli.cc), which must agree on it to the byte.
constexpr uint64_t kLogicalOriginOffset = 4096;

// The file's 64-byte header is skipped; the counts follow it.
constexpr uint32_t kLineInfoHeaderSize = 64;
// Counts (U, R, L and one unused word) at the start of the data after the header.
constexpr uint32_t kLineInfoCountsSize = 16;

// Low six bits of a line record's code byte that select an escape form; every
// other value is a one-byte record.
constexpr uint8_t kSourceFileRecord = 59;  // a counted source-file name
constexpr uint8_t kLongLineRecord = 60;    // int16 line delta, 32-bit offset delta
constexpr uint8_t kMediumLineRecord = 62;  // int16 line delta, int16 offset delta
constexpr uint8_t kShortLineRecord = 63;   // int8 line delta, int8 offset delta

// The line delta that ReadLineRecord reports for a source-file record.
constexpr int32_t kSourceFileMark = INT32_MAX;

// The decoders below run once per table entry of every lookup, so they are
// defined here, inline, for the lookup's loops (LIUtils.cc holds the rest).

// True when `count` bytes are left at `pos` before `end`.
inline bool BytesLeft(const uint8_t* pos, const uint8_t* end, size_t count) {
  return pos != nullptr && pos <= end && static_cast<size_t>(end - pos) >= count;
}

// Reads a little-endian 32-bit number at `pos`; nullptr when fewer than four
// bytes are left.
inline const uint8_t* ReadUInt32(const uint8_t* pos, const uint8_t* end, uint32_t& value) {
  value = 0;
  if (!BytesLeft(pos, end, 4)) return nullptr;
  value = uint32_t{pos[0]} | uint32_t{pos[1]} << 8 | uint32_t{pos[2]} << 16 |
          uint32_t{pos[3]} << 24;
  return pos + 4;
}

// Decodes the counted name at `pos` into `name`; the position after it, or
// nullptr (and an empty name) when its length byte or characters run past `end`.
const uint8_t* ReadName(const uint8_t* pos, const uint8_t* end, std::string& name);

// The position after the counted name at `pos` without decoding it; nullptr
// when it runs past `end`.
inline const uint8_t* SkipName(const uint8_t* pos, const uint8_t* end) {
  if (!BytesLeft(pos, end, 1) || !BytesLeft(pos, end, size_t{1} + pos[0])) return nullptr;
  return pos + 1 + pos[0];
}

// Reads a packed number (1, 2 or 6 bytes) at `pos`; the position after it, or
// nullptr (and 0) when it runs past `end`.
inline const uint8_t* ReadPackedNumber(const uint8_t* pos, const uint8_t* end, uint32_t& value) {
  value = 0;
  if (!BytesLeft(pos, end, 1)) return nullptr;
  const uint8_t b0 = pos[0];
  if (b0 < 0x80) {
    value = b0;
    return pos + 1;
  }
  if (!BytesLeft(pos, end, 2)) return nullptr;
  const uint8_t b1 = pos[1];
  if (b0 == 0xFF && b1 == 0xFF) return ReadUInt32(pos + 2, end, value);
  value = uint32_t{b0 - 0x80u} << 8 | b1;
  return pos + 2;
}

// Reads one line-table record at `pos`. A line record gives its line and
// offset deltas; a source-file record gives kSourceFileMark as line delta, 0
// as offset delta, and points `sourceName` at its counted name (decode it with
// ReadName when it is needed: the line pass passes many of them). nullptr
// when the record runs past `end`.
inline const uint8_t* ReadLineRecord(const uint8_t* pos, const uint8_t* end, int32_t& lineDelta,
                                     int32_t& offsetDelta, const uint8_t*& sourceName) {
  lineDelta = 0;
  offsetDelta = 0;
  if (!BytesLeft(pos, end, 1)) return nullptr;
  const uint8_t code = pos[0];
  const uint8_t form = code & 0x3F;
  const uint8_t* p = pos + 1;
  switch (form) {
    case kSourceFileRecord: {
      const uint8_t* after = SkipName(p, end);
      if (after == nullptr) return nullptr;
      sourceName = p;
      lineDelta = kSourceFileMark;
      return after;
    }
    case kLongLineRecord: {
      if (!BytesLeft(p, end, 6)) return nullptr;
      uint32_t offset = 0;
      ReadUInt32(p + 2, end, offset);
      lineDelta = static_cast<int16_t>(p[0] | p[1] << 8);
      offsetDelta = static_cast<int32_t>(offset);
      return p + 6;
    }
    case kMediumLineRecord:
      if (!BytesLeft(p, end, 4)) return nullptr;
      lineDelta = static_cast<int16_t>(p[0] | p[1] << 8);
      offsetDelta = static_cast<int16_t>(p[2] | p[3] << 8);
      return p + 4;
    case kShortLineRecord:
      if (!BytesLeft(p, end, 2)) return nullptr;
      lineDelta = static_cast<int8_t>(p[0]);
      offsetDelta = static_cast<int8_t>(p[1]);
      return p + 2;
    default:
      // Forms 0 to 58 and 61: the top two bits carry the line delta less one,
      // the low six the offset delta less one (61 is a plain record, not an
      // escape, and stands for 62).
      lineDelta = (code >> 6) + 1;
      offsetDelta = form + 1;
      return p;
  }
}

// The same, decoding a source-file record's name into `sourceName`.
const uint8_t* ReadLineRecord(const uint8_t* pos, const uint8_t* end, int32_t& lineDelta,
                              int32_t& offsetDelta, std::string& sourceName);

}  // namespace crash
