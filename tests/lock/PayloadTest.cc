#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "PayloadDecoder.h"
#include "lock/LockPage.h"
#include "base/Paths.h"

namespace lock {

using namespace payload_test;

namespace {

class PayloadTest : public ::testing::Test {
 protected:
  void SetUp() override { base::InitPathsFrom("/opt/sealdex/sealdex"); }
};

TEST(EncodePayloadByteTest, WrittenForms) {
  struct Case {
    int v;
    const char* form;
  } cases[] = {{0, "00"},   {10, "0A"},  {31, "1F"},  {32, " "},  {34, "\""}, {38, "&"},
               {39, "27"},  {40, "("},   {47, "/"},   {48, "30"}, {57, "39"}, {58, ":"},
               {60, "3C"},  {62, "3E"},  {63, "?"},   {64, "@"},  {65, "41"}, {70, "46"},
               {71, "G"},   {91, "["},   {92, "5C"},  {93, "]"},  {96, "`"},  {97, "61"},
               {102, "66"}, {103, "g"},  {126, "~"},  {127, "7F"}, {128, "80"}, {255, "FF"}};
  for (const Case& c : cases) EXPECT_EQ(EncodePayloadByte(static_cast<uint8_t>(c.v)), c.form) << c.v;
}

TEST(EncodePayloadByteTest, EveryValueReadsBackAndStaysInsideALiteral) {
  int single = 0;
  for (int v = 0; v < 256; ++v) {
    std::string form = EncodePayloadByte(static_cast<uint8_t>(v));
    ASSERT_TRUE(form.size() == 1 || form.size() == 2) << v;
    if (form.size() == 1) {
      ++single;
      // A lone character must not be taken for the first digit of a pair,
      // and must not end or escape the string literal.
      EXPECT_FALSE(IsHexDigit(form[0])) << v;
      EXPECT_NE(form[0], '\'');
      EXPECT_NE(form[0], '\\');
    }
    ASSERT_EQ(ReadForms(form), std::vector<uint8_t>{static_cast<uint8_t>(v)}) << v;
  }
  EXPECT_EQ(single, 68);
}

// Vectors worked out by hand from the format: v = P[k] ^ b ^ 0x6B.
TEST_F(PayloadTest, HandComputedVectors) {
  struct Case {
    const char* name;
    std::string page, password;
    bool text;
    std::string payload;
  } cases[] = {
      // 'a' ^ 'A' ^ 0x6B = 0x4B, "K".
      {"one-byte password", "A", "a", false, "'61',\r\n'K');\r\n"},
      // check 'a' ^ 'b' = 03; 'b' ^ 'A' ^ 0x6B = 0x48, "H".
      {"two-byte password alternates", "AA", "ab", false, "'03',\r\n'KH');\r\n"},
      {"empty page", "", "ab", false, "'03');\r\n"},
      {"bytes that cancel give check 00", "", "zz", false, "'00');\r\n"},
      // 'a' ^ 'Z' ^ 0x6B = 0x50 "P"; 'a' ^ 0x0A ^ 0x6B = 0x00 "00".
      {"digits for control bytes", "Z\n", "a", false, "'61',\r\n'P00');\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildPayload(c.page, c.password, c.text), c.payload) << c.name;
}

TEST_F(PayloadTest, TextPageWrapsAndKeepsTheKeyRunning) {
  std::string payload = BuildPayload("x", "ab", true);
  Payload p = SplitPayload(payload);
  ASSERT_EQ(p.literals.size(), 4u);  // check, opening, content, closing
  EXPECT_EQ(p.literals[0], "03");
  // ' ' ^ 'a' ^ 0x6B = 0x2A "*": the opening line starts the key.
  EXPECT_EQ(p.literals[1].substr(0, 1), "*");
  EXPECT_EQ(ReadForms(p.literals[1]).size(), 18u);
  // Byte 18 of the key sequence is 'a' again: 'x' ^ 'a' ^ 0x6B = 0x72 "r".
  EXPECT_EQ(p.literals[2], "r");
  // Byte 19 is 'b': '<' ^ 'b' ^ 0x6B = 0x35, a digit, so "35".
  EXPECT_EQ(p.literals[3].substr(0, 2), "35");
  EXPECT_EQ(ReadForms(p.literals[3]).size(), 20u);
  EXPECT_EQ(Decipher(p, "ab"), " <html><body><pre>x</pre></body></html>");
  EXPECT_EQ(p.tail, ");\r\n");

  Payload empty = SplitPayload(BuildPayload("", "ab", true));
  EXPECT_EQ(empty.literals.size(), 3u) << "an empty text still gets its opening and closing lines";
}

TEST_F(PayloadTest, LinesHoldOneHundredFormsEach) {
  struct Case {
    size_t size;
    std::vector<size_t> lineForms;
  } cases[] = {{100, {100}}, {101, {100, 1}}, {250, {100, 100, 50}}};
  for (const Case& c : cases) {
    std::string page(c.size, 'q');
    std::string payload = BuildPayload(page, "pw", false);
    Payload p = SplitPayload(payload);
    ASSERT_EQ(p.literals.size(), c.lineForms.size() + 1) << c.size;
    for (size_t i = 0; i < c.lineForms.size(); ++i)
      EXPECT_EQ(ReadForms(p.literals[i + 1]).size(), c.lineForms[i]) << c.size << " line " << i;
    // Every line but the last ends in "',\r\n"; the last in "');\r\n".
    EXPECT_EQ(payload.substr(payload.size() - 5), "');\r\n");
    size_t lines = 0;
    for (size_t at = payload.find("',\r\n"); at != std::string::npos; at = payload.find("',\r\n", at + 1)) ++lines;
    EXPECT_EQ(lines, c.lineForms.size());
  }
}

TEST_F(PayloadTest, EveryByteValueAndPasswordLengthRoundTrips) {
  std::string page;
  for (int round = 0; round < 3; ++round)
    for (int v = 0; v < 256; ++v) page += static_cast<char>(v);
  for (size_t length : {1u, 2u, 254u, 255u, 256u, 300u}) {
    std::string password;
    for (size_t i = 0; i < length; ++i) password += static_cast<char>('!' + (i * 7) % 90);
    Payload p = SplitPayload(BuildPayload(page, password, false));
    EXPECT_EQ(Decipher(p, password), page) << "password of " << length << " bytes";
  }
}

TEST_F(PayloadTest, LongPasswordsUseEveryByte) {
  // Two passwords of 300 bytes that differ only in their last byte must
  // encipher the last byte of a 300-byte page differently (and nothing else):
  // a key position counted in one byte would never reach it.
  std::string a(300, 'k'), b(300, 'k');
  b[299] = 'm';
  std::string page(300, 'x');
  Payload pa = SplitPayload(BuildPayload(page, a, false));
  Payload pb = SplitPayload(BuildPayload(page, b, false));
  ASSERT_EQ(pa.literals.size(), 4u);
  EXPECT_EQ(pa.literals[1], pb.literals[1]);
  EXPECT_EQ(pa.literals[2], pb.literals[2]);
  EXPECT_NE(pa.literals[3], pb.literals[3]);
}


// The payload written the slow way, one form after another, as the format
// describes it: the reference for the writers that take shortcuts.
std::string ReferencePayload(const std::string& page, const std::string& password, bool text) {
  const std::string body = text ? " <html><body><pre>" + page + "</pre></body></html>" : page;
  uint8_t check = 0;
  for (char c : password) check ^= static_cast<uint8_t>(c);
  std::string out = "'" + std::string(1, kPayloadHexDigits[check >> 4]) + kPayloadHexDigits[check & 15] + "'";
  size_t k = 0;
  auto literal = [&](size_t from, size_t count) {
    out += ",\r\n'";
    for (size_t i = from; i < from + count; ++i, k = (k + 1) % password.size())
      out += EncodePayloadByte(static_cast<uint8_t>(body[i] ^ password[k] ^ kPayloadMask));
    out += "'";
  };
  size_t at = 0, end = body.size();
  if (text) {
    literal(0, 18);
    at = 18;
    end -= 20;
  }
  for (; at < end; at += std::min<size_t>(100, end - at)) literal(at, std::min<size_t>(100, end - at));
  if (text) literal(end, 20);
  return out + ");\r\n";
}

// The forms of many bytes at once are those of each byte alone, at every
// length and alignment, and nothing is written past their room.
TEST(EncipherFormsTest, ManyAtOnceWriteWhatEachFormSays) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(600), key(600);
  for (int round = 0; round < 200; ++round) {
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    for (uint8_t& b : key) b = static_cast<uint8_t>(random());
    // Every value in every lane, too.
    if (round < 16)
      for (size_t i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i + round), key[i] = 0;
    // Only values written in digits, which fill all the room, at every
    // length of a line's last values.
    if (round >= 16 && round < 80)
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x80 | random()), key[i] = 0;
    const size_t n = round < 16 ? 256 + static_cast<size_t>(round) : round < 80 ? static_cast<size_t>(round) + 20
                                                                                : random() % 300;
    const size_t from = static_cast<size_t>(random() % 32);
    std::string expected;
    for (size_t i = 0; i < n; ++i) expected += EncodePayloadByte(bytes[from + i] ^ key[from + i]);
    std::vector<char> out(2 * n + 64, '\x7f');
    char* end = EncipherForms(bytes.data() + from, key.data() + from, n, out.data());
    ASSERT_EQ(std::string(out.data(), end), expected) << "round " << round << ", " << n << " bytes";
    for (size_t i = 2 * n; i < out.size(); ++i) ASSERT_EQ(out[i], '\x7f') << "written past the room, round " << round;
  }
}

// Written in parts, from a page read in spans of any size, the payload is
// the format's text character for character; each part is bounded.
TEST_F(PayloadTest, StreamedInPartsItIsTheSameText) {
  std::mt19937 random(11);
  std::string page(3 * kPayloadPartSize / 2 + 77, '\0');
  for (char& c : page) c = static_cast<char>(random() % 3 ? 'a' + random() % 26 : random());
  const std::vector<std::string> passwords = {"pw", "correct horse battery staple", std::string(300, 'q')};
  for (const std::string& password : passwords) {
    for (bool text : {false, true}) {
      for (size_t span : {size_t{1}, size_t{7}, size_t{333}, kPayloadPartSize}) {
        size_t at = 0;
        PayloadSource next = [&](size_t max, const uint8_t*& bytes) {
          size_t n = std::min({max, span, page.size() - at});
          bytes = reinterpret_cast<const uint8_t*>(page.data()) + at;
          at += n;
          return n;
        };
        std::string written;
        size_t largest = 0;
        PayloadSink sink = [&](const char* data, size_t size) {
          largest = std::max(largest, size);
          written.append(data, size);
          return true;
        };
        ASSERT_TRUE(StreamLegacyPayload(page.size(), password, text, next, sink));
        EXPECT_LE(largest, kPayloadPartSize);
        ASSERT_EQ(written, ReferencePayload(page, password, text)) << password.size() << " " << text << " " << span;
      }
    }
  }
  // Small pages too, each length around a line's end.
  for (size_t size : {0u, 1u, 99u, 100u, 101u, 199u, 200u, 201u})
    for (bool text : {false, true})
      EXPECT_EQ(BuildPayload(page.substr(0, size), "ab", text), ReferencePayload(page.substr(0, size), "ab", text))
          << size << " " << text;
}

// A source or a sink that fails stops the writer with false.
TEST_F(PayloadTest, AFailingSourceOrSinkStopsTheStream) {
  const std::string page(kPayloadPartSize * 2, 'x');
  size_t at = 0;
  PayloadSource halfway = [&](size_t max, const uint8_t*& bytes) -> size_t {
    if (at >= page.size() / 2) return 0;
    bytes = reinterpret_cast<const uint8_t*>(page.data()) + at;
    at += std::min(max, size_t{1000});
    return std::min(max, size_t{1000});
  };
  size_t parts = 0;
  PayloadSink count = [&](const char*, size_t) { return ++parts, true; };
  EXPECT_FALSE(StreamLegacyPayload(page.size(), "pw", false, halfway, count));
  PayloadSource whole = [&](size_t max, const uint8_t*& bytes) {
    bytes = reinterpret_cast<const uint8_t*>(page.data());
    return std::min(max, page.size());
  };
  int calls = 0;
  PayloadSink failing = [&](const char*, size_t) { return ++calls < 2; };
  EXPECT_FALSE(StreamLegacyPayload(page.size(), "pw", false, whole, failing));
  EXPECT_EQ(calls, 2) << "the writer stops at the first failed part";
}

}  // namespace

}  // namespace lock
