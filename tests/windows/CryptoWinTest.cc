// What the Windows build's cryptography must give beyond the shared tests:
// the GCM specification's answers for an empty text (where CNG
// implementations differ in whether they check the tag at all).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/Crypto.h"

namespace platform {
namespace {

std::vector<uint8_t> Hex(const char* hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return bytes;
}

TEST(CryptoWinTest, EmptyTextHasTheSpecificationsTagAndAForgedTagIsRefused) {
  // The GCM specification's test case 13: AES-256, key and nonce all zero,
  // no text, no associated data.
  const std::array<uint8_t, kAesKeySize> key{};
  const std::array<uint8_t, kGcmNonceSize> nonce{};
  uint8_t tag[kGcmTagSize];
  ASSERT_TRUE(GcmSeal(key.data(), nonce.data(), nullptr, 0, nullptr, 0, tag));
  EXPECT_EQ(std::vector<uint8_t>(tag, tag + kGcmTagSize), Hex("530f8afbc74536b9a963b4f1c4cb738b"));
  EXPECT_TRUE(GcmOpen(key.data(), nonce.data(), nullptr, 0, tag, 0, nullptr));
  for (size_t i = 0; i < kGcmTagSize; ++i) {
    tag[i] ^= 0x80;
    EXPECT_FALSE(GcmOpen(key.data(), nonce.data(), nullptr, 0, tag, 0, nullptr)) << "byte " << i;
    tag[i] ^= 0x80;
  }
  // Associated data alone is authenticated as well.
  const uint8_t aad[] = {1, 2, 3};
  ASSERT_TRUE(GcmSeal(key.data(), nonce.data(), aad, sizeof aad, nullptr, 0, tag));
  EXPECT_FALSE(GcmOpen(key.data(), nonce.data(), nullptr, 0, tag, 0, nullptr));
  EXPECT_TRUE(GcmOpen(key.data(), nonce.data(), aad, sizeof aad, tag, 0, nullptr));
}

}  // namespace
}  // namespace platform
