// Argon2id from the reference implementation on both builds: the system's
// libargon2 on Linux, the same code built with the program on Windows, whose
// own cryptography has no Argon2.
#include <argon2.h>

#include "platform/Crypto.h"

namespace platform {

bool Argon2id(const void* password, size_t passwordSize, const uint8_t* salt, size_t saltSize,
              uint32_t passes, uint32_t memoryKiB, uint32_t lanes, uint8_t* out, size_t outSize,
              std::string& error) {
  int rc = argon2id_hash_raw(passes, memoryKiB, lanes, password, passwordSize, salt, saltSize, out, outSize);
  if (rc != ARGON2_OK) {
    WipeMemory(out, outSize);
    error = argon2_error_message(rc);
    return false;
  }
  return true;
}

}  // namespace platform
