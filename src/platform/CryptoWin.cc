// The cryptography of Crypto.h on Windows: random bytes and AES-256-GCM from
// the system's own CNG (bcrypt.dll). Argon2id is Argon2id.cc, shared with the
// Linux build.
#include "platform/Crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>


namespace platform {

namespace {

// The text and the associated data go to CNG in pieces it can count (ULONG);
// a message longer than one piece is chained, each piece a whole number of
// AES blocks.
constexpr size_t kPiece = size_t{1} << 30;

class GcmKey {
 public:
  explicit GcmKey(const uint8_t* key) {
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_AES_ALGORITHM, nullptr, 0))) return;
    if (!BCRYPT_SUCCESS(::BCryptSetProperty(algorithm_, BCRYPT_CHAINING_MODE,
                                            reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                            sizeof(BCRYPT_CHAIN_MODE_GCM), 0)))
      return;
    ok_ = BCRYPT_SUCCESS(::BCryptGenerateSymmetricKey(algorithm_, &key_, nullptr, 0, const_cast<PUCHAR>(key),
                                                      static_cast<ULONG>(kAesKeySize), 0));
  }
  ~GcmKey() {
    if (key_) ::BCryptDestroyKey(key_);
    if (algorithm_) ::BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  GcmKey(const GcmKey&) = delete;
  GcmKey& operator=(const GcmKey&) = delete;
  bool ok() const { return ok_; }
  BCRYPT_KEY_HANDLE get() const { return key_; }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
  bool ok_ = false;
};

bool Gcm(bool seal, const uint8_t* keyBytes, const uint8_t* nonce, const uint8_t* aad, size_t aadSize,
         const uint8_t* in, size_t n, uint8_t* out) {
  if (aadSize > ULONG_MAX) return false;
  GcmKey key(keyBytes);
  if (!key.ok()) return false;
  // The tag is read before the text is deciphered, as `in` and `out` may be
  // the same bytes.
  uint8_t tag[kGcmTagSize];
  if (!seal) std::copy(in + n, in + n + kGcmTagSize, tag);
  uint8_t mac[kGcmTagSize];  // the running MAC of a chained message
  uint8_t iv[16] = {};       // CNG's chaining state
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = const_cast<PUCHAR>(nonce);
  info.cbNonce = static_cast<ULONG>(kGcmNonceSize);
  info.pbAuthData = const_cast<PUCHAR>(aad);
  info.cbAuthData = static_cast<ULONG>(aadSize);
  info.pbTag = seal ? out + n : tag;
  info.cbTag = static_cast<ULONG>(kGcmTagSize);
  const bool chained = n > kPiece;
  if (chained) {
    info.pbMacContext = mac;
    info.cbMacContext = sizeof mac;
    info.dwFlags = BCRYPT_AUTH_MODE_CHAIN_CALLS_FLAG;
  }
  size_t done = 0;
  do {
    const size_t step = std::min(n - done, kPiece);
    if (chained && done + step == n) info.dwFlags &= ~BCRYPT_AUTH_MODE_CHAIN_CALLS_FLAG;
    ULONG written = 0;
    NTSTATUS status =
        seal ? ::BCryptEncrypt(key.get(), const_cast<PUCHAR>(in + done), static_cast<ULONG>(step), &info,
                               chained ? iv : nullptr, chained ? sizeof iv : 0, out + done, static_cast<ULONG>(step),
                               &written, 0)
             : ::BCryptDecrypt(key.get(), const_cast<PUCHAR>(in + done), static_cast<ULONG>(step), &info,
                               chained ? iv : nullptr, chained ? sizeof iv : 0, out + done, static_cast<ULONG>(step),
                               &written, 0);
    if (!BCRYPT_SUCCESS(status) || written != step) return false;
    // The associated data counts once, with the first piece.
    info.pbAuthData = nullptr;
    info.cbAuthData = 0;
    done += step;
  } while (done < n);
  return true;
}

}  // namespace

bool RandomBytes(void* out, size_t size) {
  auto* bytes = static_cast<PUCHAR>(out);
  while (size > 0) {
    const ULONG step = static_cast<ULONG>(std::min<size_t>(size, ULONG_MAX));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, step, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    bytes += step;
    size -= step;
  }
  return true;
}

bool GcmSeal(const uint8_t key[kAesKeySize], const uint8_t nonce[kGcmNonceSize], const uint8_t* aad,
             size_t aadSize, const uint8_t* in, size_t size, uint8_t* out) {
  return Gcm(true, key, nonce, aad, aadSize, in, size, out);
}

bool GcmOpen(const uint8_t key[kAesKeySize], const uint8_t nonce[kGcmNonceSize], const uint8_t* aad,
             size_t aadSize, const uint8_t* in, size_t size, uint8_t* out) {
  if (size == 0) {
    // With no text to decipher, some CNG implementations (wine's) skip the
    // tag check; the tag of an empty message is compared here instead,
    // against the one CNG seals, in time that does not depend on where
    // they differ.
    uint8_t expected[kGcmTagSize];
    if (!Gcm(true, key, nonce, aad, aadSize, nullptr, 0, expected)) return false;
    uint8_t difference = 0;
    for (size_t i = 0; i < kGcmTagSize; ++i) difference |= static_cast<uint8_t>(expected[i] ^ in[i]);
    WipeMemory(expected, sizeof expected);
    return difference == 0;
  }
  if (Gcm(false, key, nonce, aad, aadSize, in, size, out)) return true;
  WipeMemory(out, size);
  return false;
}

void WipeMemory(void* data, size_t size) {
  if (data != nullptr && size > 0) ::SecureZeroMemory(data, size);
}

void WipeString(std::string& text) {
  text.resize(text.capacity());
  WipeMemory(text.data(), text.size());
  text.clear();
}

}  // namespace platform
