// Loading and lookup on small files written by hand, byte by byte, so that
// they cover every record form and the table rules independently of makerli.
#include "crash/LIPrgInt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "crash/LIUtils.h"

namespace crash {

namespace {

using testing_support::TempDir;

// Builds the bytes of a file after its 64-byte header.
struct FileBytes {
  std::vector<uint8_t> bytes;

  FileBytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  FileBytes& Name(const std::string& name) {
    bytes.push_back(static_cast<uint8_t>(name.size()));
    for (size_t k = 1; k <= name.size(); ++k)
      bytes.push_back(static_cast<uint8_t>(name[k - 1]) ^ static_cast<uint8_t>(kNameBase + k));
    return *this;
  }
  FileBytes& Raw(std::initializer_list<uint8_t> raw) {
    bytes.insert(bytes.end(), raw);
    return *this;
  }
};

// Units (logical offsets), each ending where the next entry begins:
//   Alpha [100, 200); "" [200, 150) is empty; Over [150, 200) overlaps Alpha
//   and wins, being later; "" [200, 300) is a gap; Beta [300, 400).
// Routines: Start [100, 105), Mid [105, 210), Big [210, 820E), next "After".
// Lines of alpha.cc: line 10 at 110, 11 at 120, 15 at 15E, 12 at 180,
// 312 at 1B0 and nothing after it; of beta.cc: 7 at 300, 9 at 304, 10 at 314.
std::vector<uint8_t> SampleData() {
  FileBytes f;
  f.U32(5).U32(3).U32(8).U32(0xCCCCCCCC);
  f.U32(0x100).Name("Alpha").U32(0x200).Name("").U32(0x150).Name("Over");
  f.U32(0x200).Name("").U32(0x300).Name("Beta").U32(0x400);
  f.Name("Start").Raw({0x81, 0x00});                         // 0x100, two-byte form
  f.Name("Mid").Raw({0x80, 0x05});                           // 5, two-byte form
  f.Name("Big").Raw({0xFF, 0xFF, 0x0B, 0x01, 0x00, 0x00});   // 0x10B, six-byte form
  f.Name("After").Raw({0xFF, 0xFE});                         // 32766
  f.Raw({0xC0 | 59}).Name("alpha.cc");                       // top bits ignored
  f.Raw({60, 10, 0, 0x10, 0x01, 0, 0});                      // +10 lines, +0x110
  f.Raw({0x0F});                                             // +1, +0x10
  f.Raw({0xC0 | 61});                                        // +4, +62
  f.Raw({63, 0xFD, 0x22});                                   // -3, +0x22
  f.Raw({62, 0x2C, 0x01, 0x30, 0x00});                       // +300, +0x30
  f.Raw({59}).Name("beta.cc");
  f.Raw({60, 7, 0, 0x00, 0x03, 0, 0});                       // line 7 at 0x300
  f.Raw({0x43});                                             // +2, +4
  f.Raw({63, 1, 0x10});                                      // +1, +0x10
  return f.bytes;
}

struct Expected {
  uint32_t x;
  std::string unit;
  uint32_t unitStart, unitEnd;
  std::string routine, next;
  uint32_t routineStart, routineEnd;
  int32_t line;
  uint32_t lineAddress;  // logical; only looked at when line is not 0
  std::string source;
};

void ExpectRecord(const Expected& e, const TLocInfo& info) {
  const uintptr_t origin = LogicalOrigin();
  SCOPED_TRACE(testing::Message() << "offset 0x" << std::hex << e.x);
  EXPECT_EQ(info.UnitName, e.unit);
  EXPECT_EQ(info.UnitStart, e.unit.empty() ? 0 : e.unitStart + origin);
  EXPECT_EQ(info.UnitEnd, e.unit.empty() ? 0 : e.unitEnd + origin);
  EXPECT_EQ(info.RoutineName, e.routine);
  EXPECT_EQ(info.NextRoutineName, e.next);
  EXPECT_EQ(info.RoutineStart, e.routine.empty() ? 0 : e.routineStart + origin);
  EXPECT_EQ(info.RoutineEnd, e.routine.empty() ? 0 : e.routineEnd + origin);
  EXPECT_EQ(info.LineNumber, e.line);
  EXPECT_EQ(info.LineAddress, e.line == 0 ? 0 : e.lineAddress + origin);
  EXPECT_EQ(info.SourceName, e.source);
}

class LineInfoLookup : public testing::Test {
 protected:
  void TearDown() override { ReleaseLineInfo(); }
};

TEST_F(LineInfoLookup, FollowsTheUnitRoutineAndLineRules) {
  UseLineInfoData(SampleData());
  const Expected cases[] = {
      // Before every unit, and in the gap whose unit has no name: nothing,
      // although routine Mid covers 0x250.
      {0x0FF, "", 0, 0, "", "", 0, 0, 0, 0, ""},
      {0x250, "", 0, 0, "", "", 0, 0, 0, 0, ""},
      {0x400, "", 0, 0, "", "", 0, 0, 0, 0, ""},
      // Ahead of the first line of alpha.cc: no line, but its source name.
      {0x100, "Alpha", 0x100, 0x200, "Start", "Mid", 0x100, 0x105, 0, 0, "alpha.cc"},
      {0x104, "Alpha", 0x100, 0x200, "Start", "Mid", 0x100, 0x105, 0, 0, "alpha.cc"},
      {0x105, "Alpha", 0x100, 0x200, "Mid", "Big", 0x105, 0x210, 0, 0, "alpha.cc"},
      {0x110, "Alpha", 0x100, 0x200, "Mid", "Big", 0x105, 0x210, 10, 0x110, "alpha.cc"},
      {0x11F, "Alpha", 0x100, 0x200, "Mid", "Big", 0x105, 0x210, 10, 0x110, "alpha.cc"},
      {0x120, "Alpha", 0x100, 0x200, "Mid", "Big", 0x105, 0x210, 11, 0x120, "alpha.cc"},
      {0x14F, "Alpha", 0x100, 0x200, "Mid", "Big", 0x105, 0x210, 11, 0x120, "alpha.cc"},
      // Over wins the overlap; its lines are the ones that end inside it.
      {0x150, "Over", 0x150, 0x200, "Mid", "Big", 0x105, 0x210, 11, 0x120, "alpha.cc"},
      {0x160, "Over", 0x150, 0x200, "Mid", "Big", 0x105, 0x210, 15, 0x15E, "alpha.cc"},
      {0x1AF, "Over", 0x150, 0x200, "Mid", "Big", 0x105, 0x210, 12, 0x180, "alpha.cc"},
      // After the last line start of the unit: no line and no source.
      {0x1B0, "Over", 0x150, 0x200, "Mid", "Big", 0x105, 0x210, 0, 0, ""},
      {0x302, "Beta", 0x300, 0x400, "Big", "After", 0x210, 0x820E, 7, 0x300, "beta.cc"},
      {0x304, "Beta", 0x300, 0x400, "Big", "After", 0x210, 0x820E, 9, 0x304, "beta.cc"},
      {0x313, "Beta", 0x300, 0x400, "Big", "After", 0x210, 0x820E, 9, 0x304, "beta.cc"},
      {0x314, "Beta", 0x300, 0x400, "Big", "After", 0x210, 0x820E, 0, 0, ""},
      {0x3FF, "Beta", 0x300, 0x400, "Big", "After", 0x210, 0x820E, 0, 0, ""},
  };
  for (const Expected& e : cases) {
    TLocInfo info;
    info.RoutineName = "stale";
    info.LineNumber = 77;
    ASSERT_TRUE(GetLocInfo(LogicalOrigin() + e.x, info));
    ExpectRecord(e, info);
  }
}

TEST_F(LineInfoLookup, AddressesOutsideTheProgramLieInNoUnit) {
  // A unit that spans all 32-bit offsets: only the 64-bit range test keeps
  // foreign addresses out of it.
  FileBytes f;
  f.U32(1).U32(0).U32(0).U32(0).U32(0).Name("All").U32(0xFFFFFFFF);
  UseLineInfoData(f.bytes);
  TLocInfo info;
  ASSERT_TRUE(GetLocInfo(LogicalOrigin() + 0x1234, info));
  EXPECT_EQ(info.UnitName, "All");
  for (const uintptr_t address : {LogicalOrigin() - 1, uintptr_t{0},
                                  LogicalOrigin() + (uintptr_t{1} << 32) + 0x1234}) {
    ASSERT_TRUE(GetLocInfo(address, info));
    EXPECT_EQ(info.UnitName, "");
    EXPECT_EQ(info.UnitStart, 0u);
  }
}

TEST_F(LineInfoLookup, RoutineCountOfZeroOrLessMeansNoRoutineTable) {
  for (const int32_t count : {0, -5}) {
    FileBytes f;
    f.U32(1).U32(static_cast<uint32_t>(count)).U32(2).U32(0);
    f.U32(0x10).Name("Solo").U32(0x100);
    f.Raw({59}).Name("solo.cc");
    f.Raw({60, 3, 0, 0x20, 0, 0, 0});
    f.Raw({63, 1, 0x10});
    UseLineInfoData(f.bytes);
    TLocInfo info;
    ASSERT_TRUE(GetLocInfo(LogicalOrigin() + 0x25, info));
    EXPECT_EQ(info.UnitName, "Solo");
    EXPECT_EQ(info.RoutineName, "");
    EXPECT_EQ(info.RoutineStart, 0u);
    EXPECT_EQ(info.LineNumber, 3);
    EXPECT_EQ(info.LineAddress, LogicalOrigin() + 0x20);
    EXPECT_EQ(info.SourceName, "solo.cc");
  }
}

// Every prefix of a valid file: a lookup either still gets its full answer
// (it was decided before the cut) or an empty record; it never reads past the
// block, which the address sanitizer checks.
TEST_F(LineInfoLookup, TablesThatRunPastTheDataGiveAnEmptyRecord) {
  const std::vector<uint8_t> full = SampleData();
  for (const uint32_t x : {0x110u, 0x160u, 0x302u, 0x314u}) {
    UseLineInfoData(full);
    TLocInfo whole;
    ASSERT_TRUE(GetLocInfo(LogicalOrigin() + x, whole));
    for (size_t size = 0; size < full.size(); ++size) {
      UseLineInfoData(std::vector<uint8_t>(full.begin(), full.begin() + size));
      TLocInfo info;
      ASSERT_TRUE(GetLocInfo(LogicalOrigin() + x, info));
      SCOPED_TRACE(testing::Message() << "x 0x" << std::hex << x << " size " << std::dec << size);
      if (info.UnitName.empty()) {
        ExpectRecord({x, "", 0, 0, "", "", 0, 0, 0, 0, ""}, info);
      } else {
        EXPECT_EQ(info.RoutineName, whole.RoutineName);
        EXPECT_EQ(info.LineNumber, whole.LineNumber);
        EXPECT_EQ(info.SourceName, whole.SourceName);
      }
    }
  }
  // A lookup past the unit's last line reads every record: without the last
  // byte it gets nothing.
  UseLineInfoData(std::vector<uint8_t>(full.begin(), full.end() - 1));
  TLocInfo info;
  ASSERT_TRUE(GetLocInfo(LogicalOrigin() + 0x314, info));
  EXPECT_EQ(info.UnitName, "");
}

TEST_F(LineInfoLookup, HugeCountsStopAtTheEndOfTheData) {
  const auto lookup = [](int countIndex, uint32_t x) {
    std::vector<uint8_t> data = SampleData();
    for (int i = 0; i < 4; ++i) data[4 * countIndex + i] = i == 3 ? 0x7F : 0xFF;
    UseLineInfoData(data);
    TLocInfo info;
    EXPECT_TRUE(GetLocInfo(LogicalOrigin() + x, info));
    return info;
  };
  const Expected none{0x302, "", 0, 0, "", "", 0, 0, 0, 0, ""};
  ExpectRecord(none, lookup(0, 0x302));  // units
  ExpectRecord(none, lookup(1, 0x302));  // routines
  // Lines: an answer found before the data ends stands; a search that runs
  // on past the last record gives nothing.
  EXPECT_EQ(lookup(2, 0x302).LineNumber, 7);
  ExpectRecord({0x314, "", 0, 0, "", "", 0, 0, 0, 0, ""}, lookup(2, 0x314));
}

TEST(LoadLineInfo, ReadsEverythingAfterTheHeaderOrNothing) {
  TempDir dir;
  const std::string header(64, 'H');
  const std::vector<uint8_t> data = SampleData();
  const std::string body(data.begin(), data.end());

  testing_support::WriteFile(dir / "good.RLI", header + body);
  ReleaseLineInfo();
  ASSERT_TRUE(LoadLineInfoFrom(dir / "good.RLI"));
  ASSERT_NE(LineInfoData, nullptr);
  EXPECT_EQ(*LineInfoData, data);

  // A bare header is a complete (empty) file: lookups find nothing.
  testing_support::WriteFile(dir / "empty.RLI", header);
  ASSERT_TRUE(LoadLineInfoFrom(dir / "empty.RLI"));
  EXPECT_TRUE(LineInfoData->empty());
  TLocInfo info;
  EXPECT_TRUE(GetLocInfo(LogicalOrigin() + 0x302, info));
  EXPECT_EQ(info.UnitName, "");

  // Failures store nothing and leave no data behind.
  ReleaseLineInfo();
  testing_support::WriteFile(dir / "short.RLI", std::string(63, 'H'));
  EXPECT_FALSE(LoadLineInfoFrom(dir / "short.RLI"));
  EXPECT_FALSE(LoadLineInfoFrom(dir / "missing.RLI"));
  EXPECT_FALSE(LoadLineInfoFrom(dir.path()));  // a folder cannot be read
  EXPECT_EQ(LineInfoData, nullptr);
}

}  // namespace

}  // namespace crash
