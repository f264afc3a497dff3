// End to end: the files that makerli writes after linking (test_lineinfo.RLI
// for this program, sealdex.RLI for sealdex) read back through GetLocInfo and
// compared with addr2line, which reads the same DWARF its own way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Sample.h"
#include "TestSupport.h"
#include "crash/LIPrgInt.h"
#include "platform/Files.h"
#include "platform/Image.h"
#include "base/Paths.h"

namespace crash {

namespace {

using testing_support::BuildDir;
using testing_support::RunProgram;
using testing_support::SourceDir;

struct Place {
  std::string routine;
  std::string file;  // "??" when unknown
  int line = 0;      // 0 when unknown
};

// What a symbolizer says of link-time addresses of `program`: addr2line
// (binutils) or llvm-symbolizer. Both are asked for lines; file names are
// taken from llvm-symbolizer only, since addr2line 2.40 names the unit's main
// file for DWARF 5 rows that use the default file register (it says
// "SystemExceptions.cc:14" for an inline routine of "Exceptions.h", where
// llvm-symbolizer, libdw and the source agree on "Exceptions.h:14").
enum class Tool { kAddr2line, kLlvmSymbolizer };

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "FILE:LINE" from addr2line, with " (discriminator N)" at times and "?" for
// an unknown line; "FILE:LINE:COLUMN" from llvm-symbolizer.
Place ParsePlace(Tool tool, const std::string& routine, std::string location) {
  Place place;
  place.routine = routine;
  const size_t discriminator = location.find(" (discriminator ");
  if (discriminator != std::string::npos) location.erase(discriminator);
  if (tool == Tool::kLlvmSymbolizer) {
    const size_t colon = location.rfind(':');
    if (colon != std::string::npos && AllDigits(location.substr(colon + 1))) location.erase(colon);
  }
  const size_t colon = location.rfind(':');
  if (colon == std::string::npos) return place;
  place.file = location.substr(0, colon);
  const std::string line = location.substr(colon + 1);
  place.line = AllDigits(line) ? std::atoi(line.c_str()) : 0;
  return place;
}

std::vector<Place> Symbolize(Tool tool, const std::string& program,
                             const std::vector<uint64_t>& addresses) {
  std::vector<std::string> command =
      tool == Tool::kAddr2line
          ? std::vector<std::string>{"addr2line", "-f", "-C", "-e", program}
          : std::vector<std::string>{"llvm-symbolizer-14", "--no-inlines", "-f", "-C",
                                     "--obj=" + program};
  // Addresses go on the command line: a long list on standard input could
  // fill both pipes before the answers are read.
  for (const uint64_t a : addresses) {
    std::ostringstream hex;
    hex << std::hex << "0x" << a;
    command.push_back(hex.str());
  }
  std::string output;
  EXPECT_EQ(RunProgram(command, "", output), 0) << command[0];
  std::istringstream lines(output);
  std::vector<Place> places;
  std::string routine, location;
  while (std::getline(lines, routine)) {
    if (routine.empty() || !std::getline(lines, location)) continue;
    places.push_back(ParsePlace(tool, routine, location));
  }
  EXPECT_EQ(places.size(), addresses.size()) << command[0];
  return places;
}

std::vector<Place> Addr2line(const std::string& program, const std::vector<uint64_t>& addresses) {
  return Symbolize(Tool::kAddr2line, program, addresses);
}

// Our source names are relative to the source folder when they lie in it.
bool SameFile(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return true;
  return !ours.empty() && ours[0] != '/' && theirs == SourceDir() + "/" + ours;
}

uint64_t LinkAddress(uintptr_t address) { return address - platform::ProgramLoadAddress(); }

class OwnLineInfo : public testing::Test {
 protected:
  void SetUp() override {
    ReleaseLineInfo();
    ASSERT_TRUE(LineInfoAvailable()) << "no " << LineInfoPath();
  }
  void TearDown() override { ReleaseLineInfo(); }
};

TEST_F(OwnLineInfo, FileLiesBesideTheProgram) {
  EXPECT_EQ(LineInfoPath(), platform::ProgramPath() + ".RLI");
  EXPECT_TRUE(platform::FileExists(LineInfoPath()));
}

TEST_F(OwnLineInfo, RoutineEntriesResolveToUnitRoutineAndLine) {
  struct Case {
    uintptr_t address;
    std::string routine;
  };
  const Case cases[] = {
      {reinterpret_cast<uintptr_t>(&SampleSum), "SampleSum(int, int)"},
      {reinterpret_cast<uintptr_t>(&SampleCallSite), "SampleCallSite(int&)"},
      {reinterpret_cast<uintptr_t>(&SampleLast), "SampleLast(int)"},
      {reinterpret_cast<uintptr_t>(&SampleHot), "SampleHot(int)"},
      {reinterpret_cast<uintptr_t>(&SampleCold), "SampleCold(int)"},
      {sampleStartupAddress, "SampleStartup()"},
  };
  std::vector<uint64_t> links;
  for (const Case& c : cases) links.push_back(LinkAddress(c.address));
  const std::vector<Place> theirs = Addr2line(platform::ProgramPath(), links);
  ASSERT_EQ(theirs.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].routine);
    TLocInfo info;
    ASSERT_TRUE(GetLocInfo(cases[i].address, info));
    EXPECT_EQ(info.UnitName, "Sample");
    EXPECT_LE(info.UnitStart, cases[i].address);
    EXPECT_GT(info.UnitEnd, cases[i].address);
    EXPECT_EQ(info.RoutineName, cases[i].routine);
    EXPECT_EQ(info.RoutineStart, cases[i].address);
    EXPECT_GT(info.RoutineEnd, cases[i].address);
    EXPECT_EQ(info.SourceName, "tests/lineinfo/Sample.cc");
    EXPECT_EQ(theirs[i].routine, cases[i].routine);
    EXPECT_GT(info.LineNumber, 0);
    EXPECT_EQ(info.LineNumber, theirs[i].line);
    EXPECT_TRUE(SameFile(info.SourceName, theirs[i].file)) << theirs[i].file;
    EXPECT_EQ(info.LineAddress, cases[i].address);
  }
}

// A return address may already lie on the next line or past the routine;
// the address before it is the call's own.
TEST_F(OwnLineInfo, ReturnAddressLessOneIsTheCallLine) {
  int callLine = 0;
  const uintptr_t callSite = SampleCallSite(callLine);
  uintptr_t lastCall = 0;
  try {
    SampleLast(1);
  } catch (uintptr_t address) {
    lastCall = address;
  }
  ASSERT_NE(lastCall, 0u);

  const struct {
    uintptr_t returnAddress;
    int line;
    std::string routine;
  } cases[] = {{callSite, callLine, "SampleCallSite(int&)"},
               {lastCall, kSampleLastCallLine, "SampleLast(int)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.routine);
    TLocInfo info;
    ASSERT_TRUE(GetLocInfo(c.returnAddress - 1, info));
    EXPECT_EQ(info.RoutineName, c.routine);
    EXPECT_EQ(info.LineNumber, c.line);
    EXPECT_EQ(info.SourceName, "tests/lineinfo/Sample.cc");
    EXPECT_EQ(Addr2line(platform::ProgramPath(), {LinkAddress(c.returnAddress - 1)})[0].line,
              c.line);
  }
  // SampleLast's call is its last instruction: its return address is
  // already past the routine's code.
  TLocInfo info;
  ASSERT_TRUE(GetLocInfo(lastCall, info));
  EXPECT_NE(info.LineNumber, kSampleLastCallLine);
}

// The file is looked for beside the program under the program's name with
// ".RLI" for its extension; a failed load is tried again at the next question,
// a loaded file is kept even when it goes away.
TEST(LineInfoPath, ReplacesOrAppendsTheExtensionAndRetriesUntilLoaded) {
  testing_support::TempDir dir;
  testing_support::WriteFile(dir / "lines", std::string(64, 'H'));
  for (const auto& [name, expected] : {std::pair{"probe", "probe.RLI"},
                                       std::pair{"probe.bin", "probe.RLI"},
                                       std::pair{"probe.v2.exe", "probe.v2.RLI"}}) {
    SCOPED_TRACE(name);
    std::filesystem::copy_file(BuildDir() + "/tests/lineinfo_probe", dir / name);
    std::string output;
    ASSERT_EQ(RunProgram({dir / name, dir / "lines"}, "", output), 0);
    EXPECT_EQ(output, dir / expected + "\n0 0 1 1 1 1 \n");
    EXPECT_FALSE(testing_support::Exists(dir / expected));
    std::filesystem::remove(dir / name);
  }
}

// The addresses of a program's function symbols and of all its instructions,
// from objdump.
void Disassemble(const std::string& program, std::vector<uint64_t>& starts,
                 std::vector<uint64_t>& instructions) {
  std::string output;
  ASSERT_EQ(RunProgram({"objdump", "-d", "--no-show-raw-insn", "-j", ".text", program}, "", output),
            0);
  std::istringstream lines(output);
  std::string line;
  // "0000000000012340 <name>:" opens a function, "   12345:\t..." is an
  // instruction.
  while (std::getline(lines, line)) {
    const size_t hexEnd = line.find_first_not_of("0123456789abcdef", line.find_first_not_of(' '));
    if (hexEnd == std::string::npos || hexEnd == 0) continue;
    const uint64_t address = std::stoull(line.substr(0, hexEnd), nullptr, 16);
    if (line[0] != ' ' && line.compare(hexEnd, 2, " <") == 0 && line.back() == ':')
      starts.push_back(address);
    else if (line[0] == ' ' && line.compare(hexEnd, 2, ":\t") == 0)
      instructions.push_back(address);
  }
}

// sealdex.RLI against sealdex: every function entry and a spread of
// instructions across the whole code get the source file and line that
// addr2line gives (addresses taken relative to this program's origin, since
// the lookup measures from the running program).
TEST(SealdexLineInfo, MatchesAddr2lineAcrossTheProgram) {
  const std::string program = BuildDir() + "/sealdex";
  ASSERT_TRUE(LoadLineInfoFrom(program + ".RLI"));
  std::vector<uint64_t> starts, instructions;
  Disassemble(program, starts, instructions);
  ASSERT_GT(starts.size(), 100u);
  std::vector<uint64_t> sample = starts;
  for (size_t i = 0; i < instructions.size(); i += 17) sample.push_back(instructions[i]);
  const std::vector<Place> binutils = Symbolize(Tool::kAddr2line, program, sample);
  const std::vector<Place> llvm = Symbolize(Tool::kLlvmSymbolizer, program, sample);
  ASSERT_EQ(binutils.size(), sample.size());
  ASSERT_EQ(llvm.size(), sample.size());

  size_t withLine = 0, mismatches = 0, disputed = 0;
  for (size_t i = 0; i < sample.size(); ++i) {
    TLocInfo info;
    ASSERT_TRUE(GetLocInfo(LogicalOrigin() + sample[i] - 4096, info));
    const bool asLlvm = info.LineNumber == llvm[i].line &&
                        (info.LineNumber == 0 || SameFile(info.SourceName, llvm[i].file));
    const bool asBinutils = binutils[i].file != "??" && info.LineNumber == binutils[i].line;
    // The tools differ where the DWARF leaves room: addr2line gives code of
    // line 0 (made by the compiler, of no line) the line before it, finds
    // nothing ("??") in some template instances, and where two units describe
    // one copy of an inline routine the two may pick different units. Where
    // they differ, agreeing with one of them is right.
    const bool toolsAgree = binutils[i].file != "??" && binutils[i].line == llvm[i].line;
    const bool same = toolsAgree ? asLlvm : asLlvm || asBinutils;
    if (info.LineNumber != 0) ++withLine;
    if (!toolsAgree) ++disputed;
    if (!same && ++mismatches <= 20)
      ADD_FAILURE() << std::hex << "0x" << sample[i] << std::dec << ": ours "
                    << info.SourceName << ":" << info.LineNumber << " in " << info.UnitName
                    << "." << info.RoutineName << "; addr2line " << binutils[i].file << ":"
                    << binutils[i].line << "; llvm-symbolizer " << llvm[i].file << ":"
                    << llvm[i].line;
  }
  EXPECT_EQ(mismatches, 0u) << "of " << sample.size();
  // Nearly all of sealdex's own code has lines, and the tools nearly always
  // agree: the comparison is not vacuous.
  EXPECT_GT(withLine, sample.size() / 2);
  EXPECT_LT(disputed, sample.size() / 50);
  ReleaseLineInfo();
}

}  // namespace

}  // namespace crash
