// Decoders of the small items of the line-information file: counted names,
// packed numbers and line-table records. They work in place on the loaded
// bytes and never read outside [pos, end): every routine takes the end of the
// data and returns nullptr when its item does not fit before it.
#pragma once

#include <cstdint>
#include <string>

// The base B of the name encoding: stored byte k of a name (k from 1) is the
// name's k-th character XOR the low eight bits of (kNameBase + k). Shared by
// the reader and the producer (tools/MakeRli.cc).
constexpr uint8_t kNameBase = 0xA7;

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

// Reads a little-endian 32-bit number at `pos`; nullptr when fewer than four
// bytes are left.
const uint8_t* ReadUInt32(const uint8_t* pos, const uint8_t* end, uint32_t& value);

// Decodes the counted name at `pos` into `name`; the position after it, or
// nullptr (and an empty name) when its length byte or characters run past `end`.
const uint8_t* ReadName(const uint8_t* pos, const uint8_t* end, std::string& name);
// The position after the counted name at `pos` without decoding it; nullptr
// when it runs past `end`.
const uint8_t* SkipName(const uint8_t* pos, const uint8_t* end);

// Reads a packed number (1, 2 or 6 bytes) at `pos`; the position after it, or
// nullptr (and 0) when it runs past `end`.
const uint8_t* ReadPackedNumber(const uint8_t* pos, const uint8_t* end, uint32_t& value);

// Reads one line-table record at `pos`. A line record gives its line and
// offset deltas; a source-file record gives kSourceFileMark as line delta, 0
// as offset delta, and points `sourceName` at its counted name (decode it with
// ReadName when it is needed: the line pass passes many of them). nullptr
// when the record runs past `end`.
const uint8_t* ReadLineRecord(const uint8_t* pos, const uint8_t* end, int32_t& lineDelta,
                              int32_t& offsetDelta, const uint8_t*& sourceName);
// The same, decoding a source-file record's name into `sourceName`.
const uint8_t* ReadLineRecord(const uint8_t* pos, const uint8_t* end, int32_t& lineDelta,
                              int32_t& offsetDelta, std::string& sourceName);
