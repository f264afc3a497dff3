/*
 * Checks authenticated encryption, key derivation from a password, random bytes and the wiping of
 * memory, mostly against fixed expected results. The vectors decoded at the top are shared by the
 * GCM tests, which hand them over as raw pointers with explicit lengths. A sealed buffer is the
 * encrypted text with its tag right behind it, so GcmOpen is told only the length of the text and
 * finds the tag from that. A refused call must return false and also leave nothing usable in its
 * output.
 */
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace platform {

namespace {

// Two digits make one byte, so "cafe" gives 0xCA and 0xFE. The bound i + 1 < size() keeps every
// substr a full pair, and std::stoi throws on a pair that does not start with a hex digit.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The GCM specification's test case 16 (AES-256, 96-bit nonce, associated
// data, a text that is not a whole number of blocks).
const std::vector<uint8_t> kKey = Hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
const std::vector<uint8_t> kNonce = Hex("cafebabefacedbaddecaf888");
const std::vector<uint8_t> kAad = Hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
const std::vector<uint8_t> kPlain = Hex(
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
    "ba637b39");
// 60 bytes of encrypted text, as many as kPlain has, then the 16-byte tag on the last line.
const std::vector<uint8_t> kSealed = Hex(
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
    "0abcc9f662"
    "76fc6ece0f4e1768cddf8853bb2d551b");

}  // namespace

TEST(CryptoTest, GcmSealsAndOpensTheKnownAnswerAlsoInPlace) {
  std::vector<uint8_t> out(kPlain.size() + kGcmTagSize);
  ASSERT_TRUE(GcmSeal(kKey.data(), kNonce.data(), kAad.data(), kAad.size(), kPlain.data(), kPlain.size(), out.data()));
  EXPECT_EQ(out, kSealed);

  std::vector<uint8_t> opened(kPlain.size());
  ASSERT_TRUE(GcmOpen(kKey.data(), kNonce.data(), kAad.data(), kAad.size(), kSealed.data(), kPlain.size(), opened.data()));
  EXPECT_EQ(opened, kPlain);

  // Input and output are the same address here, so neither call may read a part of the input again
  // after overwriting it.
  std::vector<uint8_t> inPlace = kSealed;
  ASSERT_TRUE(GcmOpen(kKey.data(), kNonce.data(), kAad.data(), kAad.size(), inPlace.data(), kPlain.size(), inPlace.data()));
  EXPECT_EQ(std::vector<uint8_t>(inPlace.begin(), inPlace.begin() + static_cast<long>(kPlain.size())), kPlain);
  // Shrinking and growing again turns the old tag into zeros. The comparison below then proves
  // that GcmSeal wrote the tag and did not just find it there.
  inPlace.resize(kPlain.size());
  inPlace.resize(kSealed.size());
  ASSERT_TRUE(GcmSeal(kKey.data(), kNonce.data(), kAad.data(), kAad.size(), inPlace.data(), kPlain.size(), inPlace.data()));
  EXPECT_EQ(inPlace, kSealed);
}

TEST(CryptoTest, GcmOpenRefusesAnyChangeAndHandsNothingOn) {
  // One flipped bit in each part the tag covers.
  struct Case {
    const char* name;
    size_t keyBit, nonceBit, aadBit, textBit;
  };
  // Marks a part that stays unchanged in a case; flip() skips it.
  const size_t none = SIZE_MAX;
  // Bit 90 of the nonce is bit 2 of byte 11, its last byte. Bit 8 * 60 + 5 = 485 of the sealed
  // data is bit 5 of byte 60, the first byte of the tag.
  for (const Case& c : {Case{"key", 3, none, none, none}, Case{"nonce", none, 90, none, none},
                        Case{"associated data", none, none, 7, none}, Case{"text", none, none, none, 100},
                        Case{"tag", none, none, none, 8 * kPlain.size() + 5}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> key = kKey, nonce = kNonce, aad = kAad, sealed = kSealed;
    auto flip = [](std::vector<uint8_t>& v, size_t bit) {
      // % binds tighter than <<, so for bit 100 this is 1 << 4, applied to byte 12.
      if (bit != SIZE_MAX) v[bit / 8] ^= static_cast<uint8_t>(1 << bit % 8);
    };
    flip(key, c.keyBit);
    flip(nonce, c.nonceBit);
    flip(aad, c.aadBit);
    flip(sealed, c.textBit);
    // The 0xAA fill matters: a new vector holds zeros, and the check below would pass even if
    // GcmOpen had never touched the output.
    std::vector<uint8_t> out(kPlain.size(), 0xAA);
    EXPECT_FALSE(GcmOpen(key.data(), nonce.data(), aad.data(), aad.size(), sealed.data(), kPlain.size(), out.data()));
    EXPECT_EQ(out, std::vector<uint8_t>(kPlain.size(), 0));
  }
}

TEST(CryptoTest, GcmHandlesEmptyTextAndEmptyAssociatedData) {
  // Without text the sealed form is the tag alone, so this buffer is the whole output of GcmSeal
  // and the whole input of GcmOpen. The null pointers go with lengths of 0.
  uint8_t tag[kGcmTagSize];
  ASSERT_TRUE(GcmSeal(kKey.data(), kNonce.data(), nullptr, 0, nullptr, 0, tag));
  EXPECT_TRUE(GcmOpen(kKey.data(), kNonce.data(), nullptr, 0, tag, 0, nullptr));
  tag[0] ^= 1;
  EXPECT_FALSE(GcmOpen(kKey.data(), kNonce.data(), nullptr, 0, tag, 0, nullptr));
}

TEST(CryptoTest, Argon2idGivesTheKnownAnswerAndRefusesBadParameters) {
  // Computed by another implementation (the WebAssembly one the templates use).
  const std::string salt = "somesalt!0123456";
  uint8_t key[32];
  std::string error;
  ASSERT_TRUE(Argon2id("password", 8, reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), 3, 64, 2, key,
                       sizeof key, error))
      << error;
  EXPECT_EQ(std::vector<uint8_t>(key, key + sizeof key),
            Hex("a507974cd535f48f396243321c2b0ab6fecdcf1c430bf42335442e7f664ef5bd"));

  // Fewer than 8 KiB per lane, no pass, no lane: refused with a reason and
  // no key.
  for (auto [passes, memory, lanes] : {std::tuple{3u, 15u, 2u}, std::tuple{0u, 64u, 1u}, std::tuple{1u, 64u, 0u}}) {
    // The first set asks for 15 KiB with 2 lanes, one short of the 16 needed. The reason is
    // cleared in each round, or the one from the round before would satisfy the check.
    error.clear();
    std::fill(std::begin(key), std::end(key), 0xAA);
    EXPECT_FALSE(Argon2id("password", 8, reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), passes, memory,
                          lanes, key, sizeof key, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::vector<uint8_t>(key, key + sizeof key), std::vector<uint8_t>(sizeof key, 0));
  }
}

TEST(CryptoTest, RandomBytesDiffer) {
  // A set keeps equal arrays once, so a single repeat among the eight draws brings the size below
  // 8. For 32 random bytes a repeat by chance is out of the question.
  std::set<std::vector<uint8_t>> seen;
  for (int i = 0; i < 8; ++i) {
    std::vector<uint8_t> bytes(32);
    ASSERT_TRUE(RandomBytes(bytes.data(), bytes.size()));
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(CryptoTest, WipeClearsBytesAndWholeStrings) {
  uint8_t bytes[5] = {1, 2, 3, 4, 5};
  WipeMemory(bytes, sizeof bytes);
  for (uint8_t b : bytes) EXPECT_EQ(b, 0);
  std::string secret(100, 's');
  // Only the size shrinks: the other 90 characters lie on in the buffer behind the end. Wiping
  // just size() bytes would leave most of them readable.
  secret.resize(10);
  const char* data = secret.data();
  WipeString(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret.data(), data);  // wiped where it was, not moved away
  EXPECT_EQ(std::string(data, 100), std::string(100, '\0'));
}

}  // namespace platform
