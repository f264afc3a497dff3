// The decoders of the file's small items, on bytes written out by hand.
#include "crash/LIUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace crash {

namespace {

using Bytes = std::vector<uint8_t>;

Bytes EncodedName(const std::string& name) {
  Bytes out{static_cast<uint8_t>(name.size())};
  for (size_t k = 1; k <= name.size(); ++k)
    out.push_back(static_cast<uint8_t>(name[k - 1]) ^ static_cast<uint8_t>(kNameBase + k));
  return out;
}

// Each case copies its bytes into a block of exactly their size, so a read
// past the end is caught by the address sanitizer.
struct PackedCase {
  Bytes bytes;
  uint32_t value;
  long length;  // bytes used; -1 when the number runs past the end
};

TEST(ReadPackedNumber, DecodesEveryFormAndStopsAtTheEnd) {
  const PackedCase cases[] = {
      {{0x00}, 0, 1},
      {{0x7F, 0x99}, 127, 1},
      {{0x80, 0x05}, 5, 2},
      {{0x81, 0x00}, 256, 2},
      {{0xFF, 0xFE}, 32766, 2},
      {{0xFE, 0xFF}, 0x7EFF, 2},
      {{0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12}, 0x12345678, 6},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF, 6},
      {{}, 0, -1},
      {{0x80}, 0, -1},
      {{0xFF, 0xFF, 1, 2, 3}, 0, -1},
  };
  for (const PackedCase& c : cases) {
    const Bytes block = c.bytes;
    const uint8_t* begin = block.data();
    uint32_t value = 0xDEAD;
    const uint8_t* after = ReadPackedNumber(begin, begin + block.size(), value);
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    if (c.length < 0) {
      EXPECT_EQ(after, nullptr);
    } else {
      ASSERT_NE(after, nullptr);
      EXPECT_EQ(after - begin, c.length);
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(ReadName, DecodesWithTheBaseAndRejectsNamesPastTheEnd) {
  for (const std::string& name : {std::string(), std::string("Main"), std::string(255, 'x'),
                                 std::string("a\xC3\xA9/b c.cc")}) {
    Bytes block = EncodedName(name);
    block.push_back(0x42);  // the next item
    std::string decoded = "old";
    const uint8_t* after = ReadName(block.data(), block.data() + block.size(), decoded);
    EXPECT_EQ(decoded, name);
    EXPECT_EQ(after, block.data() + 1 + name.size());
    EXPECT_EQ(SkipName(block.data(), block.data() + block.size()), after);
  }
  // The stored bytes differ from the characters: the base is applied.
  EXPECT_NE(EncodedName("Main")[1], 'M');

  const Bytes cut = {5, 1, 2, 3, 4};  // promises five characters, holds four
  std::string decoded = "old";
  EXPECT_EQ(ReadName(cut.data(), cut.data() + cut.size(), decoded), nullptr);
  EXPECT_EQ(decoded, "");
  EXPECT_EQ(SkipName(cut.data(), cut.data() + cut.size()), nullptr);
  EXPECT_EQ(SkipName(cut.data(), cut.data()), nullptr);
}

struct RecordCase {
  Bytes bytes;
  int32_t lineDelta;
  int32_t offsetDelta;
  long length;  // -1: runs past the end
};

TEST(ReadLineRecord, DecodesEveryForm) {
  const RecordCase cases[] = {
      // One-byte records: line delta t + 1 from the top bits, offset k + 1.
      {{0x00}, 1, 1, 1},
      {{0xC0}, 4, 1, 1},
      {{0x7A}, 2, 59, 1},                // k = 58
      {{0x3D}, 1, 62, 1},                // k = 61 is a plain record, not an escape
      {{0xFD}, 4, 62, 1},
      // Escapes; their top bits do not matter.
      {{0x3F, 0xFD, 0x22}, -3, 0x22, 3},  // 63: int8, int8
      {{0xFF, 0x05, 0x80}, 5, -128, 3},
      {{0x3E, 0x2C, 0x01, 0xF0, 0xFF}, 300, -16, 5},  // 62: int16, int16
      {{0x3C, 0x00, 0x80, 0x78, 0x56, 0x34, 0x12}, -32768, 0x12345678, 7},  // 60
      {{0x7C, 0x01, 0x00, 0xF0, 0xFF, 0xFF, 0xFF}, 1, -16, 7},
      // Cut short.
      {{}, 0, 0, -1},
      {{0x3F, 0x01}, 0, 0, -1},
      {{0x3E, 0x01, 0x00, 0x02}, 0, 0, -1},
      {{0x3C, 0x01, 0x00, 0x02, 0x00, 0x00}, 0, 0, -1},
  };
  for (const RecordCase& c : cases) {
    const Bytes block = c.bytes;
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    int32_t lineDelta = 99, offsetDelta = 99;
    std::string source = "kept";
    const uint8_t* after =
        ReadLineRecord(block.data(), block.data() + block.size(), lineDelta, offsetDelta, source);
    EXPECT_EQ(source, "kept");
    if (c.length < 0) {
      EXPECT_EQ(after, nullptr);
      continue;
    }
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after - block.data(), c.length);
    EXPECT_EQ(lineDelta, c.lineDelta);
    EXPECT_EQ(offsetDelta, c.offsetDelta);
  }
}

TEST(ReadLineRecord, SourceFileRecordReplacesTheName) {
  for (const uint8_t code : {uint8_t{59}, uint8_t{0xC0 | 59}}) {
    Bytes block{code};
    const Bytes name = EncodedName("src/shell/Main.cc");
    block.insert(block.end(), name.begin(), name.end());
    int32_t lineDelta = 0, offsetDelta = 7;
    std::string source = "old.cc";
    const uint8_t* after =
        ReadLineRecord(block.data(), block.data() + block.size(), lineDelta, offsetDelta, source);
    EXPECT_EQ(after, block.data() + block.size());
    EXPECT_EQ(lineDelta, kSourceFileMark);
    EXPECT_EQ(offsetDelta, 0);
    EXPECT_EQ(source, "src/shell/Main.cc");

    // The same record without its last character runs past the end.
    source = "old.cc";
    EXPECT_EQ(ReadLineRecord(block.data(), block.data() + block.size() - 1, lineDelta,
                             offsetDelta, source),
              nullptr);
    EXPECT_EQ(source, "old.cc");
  }
}

}  // namespace

}  // namespace crash
