/*
 * Wraps OpenSSL's random generator, AES-256-GCM and memory cleansing. Sealing and opening share
 * one routine, Gcm, which takes key and nonce, then the associated data, then the text and last
 * the tag. Opening writes plain text before the tag has been checked, so GcmOpen wipes the output
 * when Gcm fails. No state is kept between calls.
 */
#include "platform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace platform {

namespace {

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// One GCM message either way; OpenSSL counts in int, so long texts go in steps.
bool Gcm(bool seal, const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, size_t aadSize,
         const uint8_t* in, size_t n, uint8_t* out) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  int len = 0;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce, seal ? 1 : 0) != 1) return false;
  // A null output makes OpenSSL authenticate these bytes without writing any; all of them must go
  // in before the text.
  for (size_t done = 0; done < aadSize;) {
    int step = static_cast<int>(std::min<size_t>(aadSize - done, 1 << 30));
    if (EVP_CipherUpdate(ctx.get(), nullptr, &len, aad + done, step) != 1) return false;
    done += static_cast<size_t>(step);
  }
  // The tag is read before the text is deciphered, as `in` and `out` may be
  // the same bytes.
  uint8_t tag[kGcmTagSize];
  if (!seal) {
    std::copy(in + n, in + n + kGcmTagSize, tag);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) != 1) return false;
  }
  // A text of 2.5 GiB goes in steps of 1, 1 and 0.5 GiB; an empty one leaves only the tag.
  for (size_t done = 0; done < n;) {
    int step = static_cast<int>(std::min<size_t>(n - done, 1 << 30));
    if (EVP_CipherUpdate(ctx.get(), out + done, &len, in + done, step) != 1) return false;
    done += static_cast<size_t>(step);
  }
  // When opening, the tag is compared here and a mismatch gives false. GCM has no padding, so
  // nothing is written at `out + n`.
  if (EVP_CipherFinal_ex(ctx.get(), out + n, &len) != 1) return false;
  if (seal && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out + n) != 1) return false;
  return true;
}

}  // namespace

bool RandomBytes(void* out, size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    int step = static_cast<int>(std::min<size_t>(size, INT_MAX));
    if (RAND_bytes(bytes, step) != 1) return false;
    bytes += step;
    size -= static_cast<size_t>(step);
  }
  return true;
}

bool GcmSeal(const uint8_t key[kAesKeySize], const uint8_t nonce[kGcmNonceSize], const uint8_t* aad,
             size_t aadSize, const uint8_t* in, size_t size, uint8_t* out) {
  return Gcm(true, key, nonce, aad, aadSize, in, size, out);
}

bool GcmOpen(const uint8_t key[kAesKeySize], const uint8_t nonce[kGcmNonceSize], const uint8_t* aad,
             size_t aadSize, const uint8_t* in, size_t size, uint8_t* out) {
  if (Gcm(false, key, nonce, aad, aadSize, in, size, out)) return true;
  WipeMemory(out, size);
  return false;
}

void WipeMemory(void* data, size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void WipeString(std::string& text) {
  // Growing to the capacity needs no new allocation, so the wipe also reaches bytes left by an
  // earlier, longer value.
  text.resize(text.capacity());
  WipeMemory(text.data(), text.size());
  text.clear();
}

}  // namespace platform
