// The payload format that every template understands unless it declares
// another: each page byte XOR a password byte XOR a fixed mask, written as
// JavaScript string literals of LineLength bytes each, after a one-byte
// check value of the password.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace lock {

// The mask M of the payload format, shared with every template's decoder.
constexpr uint8_t kPayloadMask = 0x6B;

// Delivers the next 1 to `max` page bytes at `bytes` and returns how many, or
// 0 when it cannot deliver any (a read error).
using PayloadSource = std::function<size_t(size_t max, const uint8_t*& bytes)>;

// Takes the next `size` characters of a payload's text; false stops the
// writer (a write error).
using PayloadSink = std::function<bool(const char* text, size_t size)>;

// Builds into `payload` the text that goes between the template's markers
// for `size` page bytes taken from `next`: the check line, the opening line
// of a text page, one line per LineLength bytes, the closing line, ending in
// "');" and LineBreak. False when `next` fails; the payload is then
// incomplete.
bool WriteLegacyPayload(uint64_t size, const std::string& password, bool wrapAsText, std::string& payload,
                        const PayloadSource& next);

// The same text handed to `sink` in parts of at most kPayloadPartSize
// characters, so that a page of any size is written with a fixed amount of
// memory. False when `next` or `sink` fails; what the sink took is then
// incomplete.
inline constexpr size_t kPayloadPartSize = size_t{1} << 18;
bool StreamLegacyPayload(uint64_t size, const std::string& password, bool wrapAsText, const PayloadSource& next,
                         const PayloadSink& sink);

inline constexpr char kPayloadHexDigits[] = "0123456789ABCDEF";

// True for the values written as their own character; every other value is
// written as two upper-case hexadecimal digits (never an apostrophe,
// backslash or lone digit).
constexpr bool WrittenAsItself(unsigned v) {
  return (v >= 32 && v <= 38) || (v >= 40 && v <= 47) || (v >= 58 && v <= 59) || (v >= 63 && v <= 64) ||
         (v >= 71 && v <= 91) || (v >= 93 && v <= 96) || (v >= 103 && v <= 126);
}

// The written form of every value: its one or two characters in the low 16
// bits (first character lowest) and its length above them.
constexpr std::array<uint32_t, 256> MakeWrittenForms() {
  std::array<uint32_t, 256> forms{};
  for (unsigned v = 0; v < 256; ++v)
    forms[v] = WrittenAsItself(v) ? (v | 1u << 16)
                                  : (static_cast<uint32_t>(kPayloadHexDigits[v >> 4]) |
                                     static_cast<uint32_t>(kPayloadHexDigits[v & 15]) << 8 | 2u << 16);
  return forms;
}
inline constexpr std::array<uint32_t, 256> kWrittenForms = MakeWrittenForms();

// Writes at `out` the forms of bytes[i] XOR key[i] for the `n` bytes and
// returns the end. Both characters of a form are stored (`out` needs room
// for two per byte) and the output advances by the form's length, which keeps
// the loop free of branches.
inline char* WriteEncipheredForms(const uint8_t* bytes, const uint8_t* key, size_t n, char* out) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t form = kWrittenForms[key[i] ^ bytes[i]];
    uint16_t chars = static_cast<uint16_t>(form);
    std::memcpy(out, &chars, 2);
    out += form >> 16;
  }
  return out;
}

// WriteEncipheredForms, many bytes at a time where the processor allows
// (the same text, character for character). `out` needs room for two
// characters per byte; nothing is written beyond the end of that room.
char* EncipherForms(const uint8_t* bytes, const uint8_t* key, size_t n, char* out);

// Every way EncipherForms has on this processor, the plainest first: each
// must write the same text, whichever one a machine ends up using.
using FormsEncoder = char* (*)(const uint8_t* bytes, const uint8_t* key, size_t n, char* out);
std::vector<FormsEncoder> FormsEncodersOfThisProcessor();

// The written form of one enciphered byte, as a string.
std::string EncodePayloadByte(uint8_t v);

// The whole payload for `source` (the page's bytes) held in memory.
std::string BuildPayload(const std::string& source, const std::string& password, bool wrapAsText);

}  // namespace lock
