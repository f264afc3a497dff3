// The strong payload format "strong-1": the page sealed with AES-256-GCM under
// a random content key, and that key sealed under a key derived from the
// password with Argon2id. Written between the same two marker lines as the
// XOR payload, as a list of string literals holding base64 text, so a template
// that declares this format keeps the same marker rules.
//
// Layout (all numbers big-endian), the first literal being the header:
//   0   8  "strong-1"
//   8   4  Argon2id memory in KiB
//   12  4  Argon2id passes
//   16  4  Argon2id lanes
//   20  16 salt
//   36  4  chunk size (page bytes per chunk)
//   40  8  page size (bytes sealed, text wrapping included)
//   48  7  chunk nonce prefix
//   55  12 key nonce
//   67  48 content key sealed under the password key (32 bytes + 16-byte tag),
//          the header's first 67 bytes as associated data
// then one literal run per chunk: chunk i sealed under the content key with
// the nonce prefix + i (4 bytes) + 1 for the last chunk, 0 before it, and the
// whole 115-byte header as associated data. An empty page is one empty chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lock {

// What a template states in its index.html to get this format.
constexpr char kStrongFormatName[] = "strong-1";

// The cost of the password key and the chunking, as stored in the header.
// The defaults: 24 MiB, 10 passes, 1 lane take about 0.6 s in Chromium's
// WebAssembly on the machine the templates are tested on, and keep a lock's
// memory within 32 MiB beside the page.
struct StrongParams {
  uint32_t memoryKiB = 24 * 1024;
  uint32_t passes = 10;
  uint32_t lanes = 1;
  uint32_t chunkSize = 1 << 20;
};

// The parameters new locks get (bench/lock/StrongBench.cc and
// bench/templates/StrongBench.js measure them); a stored page carries its
// own, so raising these later breaks no page.
StrongParams DefaultStrongParams();

// The random values of one lock. Normally drawn from the system's generator;
// tests pass fixed ones to reproduce known answers.
struct StrongRandom {
  uint8_t salt[16];
  uint8_t chunkNoncePrefix[7];
  uint8_t keyNonce[12];
  uint8_t contentKey[32];
};

// Fills `random` from OpenSSL's generator; false when it cannot.
bool DrawStrongRandom(StrongRandom& random);

// The text that goes between the marker lines for `size` page bytes (text
// pages wrapped as the XOR writer wraps them when `wrapAsText`). `next(max,
// bytes)` delivers the next 1..max bytes at `bytes` and returns how many, 0 on
// a read error (result false then).
bool WriteStrongPayload(uint64_t size, const std::string& password, bool wrapAsText,
                        std::string& payload,
                        const std::function<size_t(size_t, const uint8_t*&)>& next,
                        std::string& error);

// The same with explicit parameters and random values.
bool WriteStrongPayloadWith(uint64_t size, const std::string& password, bool wrapAsText,
                            const StrongParams& params, const StrongRandom& random,
                            std::string& payload,
                            const std::function<size_t(size_t, const uint8_t*&)>& next,
                            std::string& error);

// Opens a strong payload text (the bytes between the markers), handing the
// page's bytes to `sink` a chunk at a time, each only after its
// authentication; false with a reason on a wrong password or any damage,
// which may come after earlier chunks were handed on, and false with no
// reason when `sink` returns false. Holds one chunk, never the page.
bool OpenStrongPayloadInChunks(std::string_view payload, const std::string& password,
                               const std::function<bool(const char* data, size_t size)>& sink, std::string& error);
// The same into `page`, which is empty after a failure.
bool OpenStrongPayload(std::string_view payload, const std::string& password, std::string& page,
                       std::string& error);

// Strict base64 into `out`: only the canonical text of some bytes is
// accepted, so no character of a payload can change without its bytes
// changing too.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>& out);

// A password that the strong format cannot make safe: fewer than 12
// characters (counted as UTF-8 characters, not bytes).
bool IsWeakStrongPassword(const std::string& password);

// The warning for such a password, for standard error and the wizard.
extern const char kWeakStrongPasswordWarning[];

}  // namespace lock
