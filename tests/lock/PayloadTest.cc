#include <gtest/gtest.h>

#include <string>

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

}  // namespace

}  // namespace lock
