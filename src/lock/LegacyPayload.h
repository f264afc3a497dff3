// The payload format that every template understands unless it declares
// another: each page byte XOR a password byte XOR a fixed mask, written as
// JavaScript string literals of LineLength bytes each, after a one-byte
// check value of the password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace lock {

// The mask M of the payload format, shared with every template's decoder.
constexpr uint8_t kPayloadMask = 0x6B;

// Delivers the next 1 to `max` page bytes at `bytes` and returns how many, or
// 0 when it cannot deliver any (a read error).
using PayloadSource = std::function<size_t(size_t max, const uint8_t*& bytes)>;

// Builds into `payload` the text that goes between the template's markers
// for `size` page bytes taken from `next`: the check line, the opening line
// of a text page, one line per LineLength bytes, the closing line, ending in
// "');" and LineBreak. False when `next` fails; the payload is then
// incomplete.
bool WriteLegacyPayload(uint64_t size, const std::string& password, bool wrapAsText, std::string& payload,
                        const PayloadSource& next);

// The written form of one enciphered byte: its own character, or two
// upper-case hexadecimal digits (never an apostrophe, backslash or lone digit).
std::string EncodePayloadByte(uint8_t v);

// The whole payload for `source` (the page's bytes) held in memory.
std::string BuildPayload(const std::string& source, const std::string& password, bool wrapAsText);

}  // namespace lock
