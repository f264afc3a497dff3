// The cryptography of the system's libraries, and nothing of ours: random
// bytes, AES-256-GCM, Argon2id and the wiping of secrets. Everything above
// src/platform/ reaches them only through these routines; they report
// failure by their result and never throw or show anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

constexpr size_t kAesKeySize = 32;    // AES-256
constexpr size_t kGcmNonceSize = 12;  // the 96-bit nonce of GCM
constexpr size_t kGcmTagSize = 16;    // the full 128-bit tag

// Fills `size` bytes at `out` from the system's cryptographic generator;
// false when it cannot (the bytes are then not to be used).
bool RandomBytes(void* out, size_t size);

// Argon2id, version 0x13, of `password` with `salt`: `outSize` bytes of key
// at `out`, using `memoryKiB` KiB, `passes` passes and `lanes` lanes (the
// lanes may be computed on as many threads). False with the library's reason
// in `error` when a parameter is out of its range or the memory cannot be had.
bool Argon2id(const void* password, size_t passwordSize, const uint8_t* salt, size_t saltSize,
              uint32_t passes, uint32_t memoryKiB, uint32_t lanes, uint8_t* out, size_t outSize,
              std::string& error);

// AES-256-GCM, one message: seals the `size` bytes at `in` with `aad` as
// associated data, writing `size` bytes of cipher text and then the 16-byte
// tag at `out` (`in` and `out` may be the same). False when the library fails.
bool GcmSeal(const uint8_t key[kAesKeySize], const uint8_t nonce[kGcmNonceSize], const uint8_t* aad,
             size_t aadSize, const uint8_t* in, size_t size, uint8_t* out);
// The reverse: `in` holds `size` bytes of cipher text followed by the tag;
// writes the `size` bytes of plain text at `out` and is true only when the
// tag matches key, nonce, associated data and text. After a false result the
// bytes at `out` are wiped, so nothing unauthenticated is ever handed on.
bool GcmOpen(const uint8_t key[kAesKeySize], const uint8_t nonce[kGcmNonceSize], const uint8_t* aad,
             size_t aadSize, const uint8_t* in, size_t size, uint8_t* out);

// Overwrites `size` bytes at `data` with zeros in a way the compiler cannot
// leave out: for keys, passwords and plain text once they are no longer used.
void WipeMemory(void* data, size_t size);
// The same for all the bytes a string holds (its capacity, not only its
// length); the string is empty afterwards.
void WipeString(std::string& text);

}  // namespace platform
