// The whole chain in a real program: an exception raised in an event handler
// of a running application is traced at its raise, logged beside the program
// with unit, routine and line from the program's line-information file, and
// shown in the error dialog, whose buttons end or continue the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace crash {

using testing_support::BuildDir;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos;
       start = at + separator.size())
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

struct ProbeRun {
  std::string program;  // where the probe ran from
  int code = -1;
  std::string output;
  std::string log;      // PROGRAM.ERR
  std::string routine;  // the routine of ours the trace must name, as the probe says
  int first = 0;        // the range of its source lines
  int last = 0;
};

// Runs a copy of report_probe (with its line-information file unless told
// otherwise) from a fresh folder, so that its log is its own.
ProbeRun RunProbe(const TempDir& dir, const std::string& mode, const std::string& button,
                  bool withLineInfo = true) {
  ProbeRun run;
  run.program = dir / "report_probe";
  std::string built = BuildDir() + "/tests/report_probe";
  testing_support::WriteFile(run.program, ReadFile(built));
  ::chmod(run.program.c_str(), 0755);
  if (withLineInfo) testing_support::WriteFile(dir / "report_probe.RLI", ReadFile(built + ".RLI"));
  // The reporter of a fatal error answers its own dialog.
  testing_support::ScopedEnv env;
  env.Set("SEALDEX_TEST_ANSWER_CRASH_DIALOG", "1");
  run.code = testing_support::RunProgram({run.program, mode, button}, "", run.output);
  if (testing_support::Exists(dir / "report_probe.ERR"))
    run.log = ReadFile(dir / "report_probe.ERR");
  // Standard error comes first when Qt has something to say.
  size_t at = run.output.find("expect ");
  if (at != std::string::npos) {
    char routine[128] = "";
    std::sscanf(run.output.c_str() + at, "expect %127s %d %d", routine, &run.first, &run.last);
    run.routine = routine;
  }
  return run;
}

// The lines of one log entry (without the empty line that opens it).
std::vector<std::string> EntryLines(const std::string& entry) { return Split(entry, "\r\n"); }

bool IsHex(const std::string& text, size_t minDigits, size_t maxDigits) {
  return text.size() >= minDigits && text.size() <= maxDigits &&
         text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// `line` is "PHYSICAL LOGICAL " (8 to 16 upper-case hexadecimal digits each)
// followed by `rest`.
bool IsTraceLine(const std::string& line, const std::string& rest) {
  std::vector<std::string> fields = Split(line, " ");
  if (fields.size() < 3 || !IsHex(fields[0], 8, 16) || !IsHex(fields[1], 8, 16)) return false;
  return line.substr(fields[0].size() + fields[1].size() + 2) == rest;
}

// The source name of the probe's own file: the line-information file names
// it as the compiler was given it, relative to the source root or not.
bool IsProbeSource(const std::string& source) {
  const std::string tail = "tests/report/ReportProbe.cc";
  return source.size() >= tail.size() && source.compare(source.size() - tail.size(), tail.size(),
                                                        tail) == 0;
}

struct TraceLine {
  std::string source;
  int line = 0;
  std::string unitAndRoutine;
};

// Parses a long-form trace line "PHYSICAL LOGICAL SOURCE (LINE) UNIT.ROUTINE".
bool ParseTraceLine(const std::string& text, TraceLine& parsed) {
  std::vector<std::string> fields = Split(text, " ");
  if (fields.size() < 4 || !IsHex(fields[0], 8, 16) || !IsHex(fields[1], 8, 16)) return false;
  std::string rest = text.substr(fields[0].size() + fields[1].size() + 2);
  size_t open = rest.find(" (");
  size_t close = rest.find(") ", open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos || close - open != 7) return false;
  parsed.source = rest.substr(0, open);
  parsed.line = std::atoi(rest.substr(open + 2, 5).c_str());
  parsed.unitAndRoutine = rest.substr(close + 2);
  return true;
}

// "The trace names ROUTINE of ours at one of its lines": the first line of
// the entry's trace that names a routine of the probe's own source must be
// ROUTINE, at a line of it or at a line of library code inlined into it.
::testing::AssertionResult NamesRoutine(const std::vector<std::string>& lines, const ProbeRun& run) {
  for (size_t i = 6; i < lines.size(); ++i) {
    TraceLine t;
    if (!ParseTraceLine(lines[i], t) || t.unitAndRoutine.rfind("ReportProbe.", 0) != 0) continue;
    const bool library = t.source.rfind("/usr/include/", 0) == 0;
    // Library templates built into the program (std::stoi, when not inlined)
    // come before the routine that called them.
    if (library && t.unitAndRoutine != "ReportProbe." + run.routine) continue;
    if (t.unitAndRoutine != "ReportProbe." + run.routine)
      return ::testing::AssertionFailure() << "first routine of ours: " << lines[i];
    bool ownLine = IsProbeSource(t.source) && t.line >= run.first && t.line <= run.last;
    if (!ownLine && !library)
      return ::testing::AssertionFailure() << "line not in " << run.first << "-" << run.last
                                           << ": " << lines[i];
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no routine of ours in the trace";
}

// "Access violation at address <16 digits>. <access> of address 0...0".
bool IsAccessViolation(const std::string& message, const std::string& access) {
  const std::string head = "Access violation at address ";
  const std::string tail = ". " + access + " of address 0000000000000000";
  return message.size() == head.size() + 16 + tail.size() &&
         message.compare(0, head.size(), head) == 0 &&
         IsHex(message.substr(head.size(), 16), 16, 16) && message.substr(head.size() + 16) == tail;
}

void ExpectEntryHead(const std::vector<std::string>& lines, const std::string& className,
                     const std::string& program) {
  ASSERT_GE(lines.size(), 7u);
  EXPECT_NE(lines[0].find_first_of("0123456789"), std::string::npos) << "date and time";
  EXPECT_EQ(lines[1], "Exception: " + className);
  EXPECT_EQ(lines[2], "In " + program);
  EXPECT_EQ(lines[4], "Stack trace:");
  EXPECT_EQ(lines[5], "Physical Logical  Unit  (######) Routine");
}

enum class Outcome { Terminate, Continue, Fatal };

struct ProbeCase {
  const char* mode;
  const char* className;
  Outcome outcome;
  bool reachesMain;  // the trace goes on through Qt's frames up to main
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.mode; }

class ReportProbeCase : public testing::TestWithParam<ProbeCase> {};

// Every way an error can reach the report: thrown in our code or in the
// libraries, from an event handler or a slot, or a hardware fault, thrown or
// fatal. Each leaves one complete entry whose trace names the routine of
// ours where it happened, and the program ends or goes on as it must.
TEST_P(ReportProbeCase, LogsTheErrorWithTheRoutineOfOursAndEndsOrGoesOnAsTheButtonSays) {
  const ProbeCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator ends the program on a failed allocation
  // instead of throwing, and keeps the address space for its own use.
  if (std::string(c.mode) == "alloc" || std::string(c.mode) == "spawn")
    GTEST_SKIP() << "not under the address sanitizer";
#endif
  TempDir dir;
  const char* button = c.outcome == Outcome::Terminate ? "terminate" : "continue";
  ProbeRun run = RunProbe(dir, c.mode, button);
  ASSERT_FALSE(run.routine.empty()) << run.output;
  const int raises = std::string(c.mode) == "nested" ? 2 : 1;
  switch (c.outcome) {
    case Outcome::Terminate:
      EXPECT_EQ(run.code, 1) << run.output;
      EXPECT_NE(run.output.find("dialog\n"), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("went on"), std::string::npos) << run.output;
      break;
    case Outcome::Continue: {
      EXPECT_EQ(run.code, 0) << run.output;
      // The probe's own lines, in order, whatever Qt says between them: a
      // second report waits for the first dialog to close.
      std::string said;
      for (const std::string& line : Split(run.output, "\n"))
        if (line == "dialog" || line == "went on") said += line + "\n";
      EXPECT_EQ(said, raises == 2 ? "dialog\ndialog\nwent on\n" : "dialog\nwent on\n")
          << run.output;
      break;
    }
    case Outcome::Fatal:
      // The reporter shows the dialog (the probe's own watcher never sees it:
      // the process that crashed has ended), and the process ends with 1.
      EXPECT_EQ(run.code, 1) << run.output;
      EXPECT_NE(run.output.find("dialog\n"), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("went on"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(std::string("report_probe: ") + c.className + ": "),
                std::string::npos) << run.output;
      EXPECT_NE(run.output.find("The exception has been logged to " + dir / "report_probe.ERR"),
                std::string::npos) << run.output;
      break;
  }
  EXPECT_EQ(run.output.find("stacked"), std::string::npos) << run.output;

  ASSERT_GE(run.log.size(), 4u) << run.output;
  ASSERT_EQ(run.log.substr(0, 2), "\r\n");
  ASSERT_EQ(run.log.substr(run.log.size() - 2), "\r\n");
  std::vector<std::string> entries = Split(run.log.substr(2, run.log.size() - 4), "\r\n\r\n");
  ASSERT_EQ(entries.size(), static_cast<size_t>(raises)) << run.log;
  for (const std::string& entry : entries) {
    std::vector<std::string> lines = EntryLines(entry);
    ExpectEntryHead(lines, c.className, run.program);
    EXPECT_TRUE(NamesRoutine(lines, run)) << entry;
    if (c.reachesMain) {
      EXPECT_NE(entry.find(" ReportProbe.main\r\n"), std::string::npos) << entry;
    }
  }
  // A raise inside the first capture neither replaced the error being
  // raised nor kept the second from being traced.
  if (raises == 2) {
    EXPECT_EQ(EntryLines(entries[0])[3], "Invalid data type for ''");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ReportProbeCase,
    testing::Values(ProbeCase{"raise", "ERegistryException", Outcome::Terminate, true},
                    ProbeCase{"stoi", "std::invalid_argument", Outcome::Continue, true},
                    ProbeCase{"join", "std::system_error", Outcome::Continue, true},
                    ProbeCase{"spawn", "std::system_error", Outcome::Terminate, true},
                    ProbeCase{"slot", "ERegistryException", Outcome::Continue, true},
                    ProbeCase{"alloc", "std::bad_alloc", Outcome::Continue, true},
                    ProbeCase{"read", "EAccessViolation", Outcome::Continue, true},
                    ProbeCase{"write", "EAccessViolation", Outcome::Terminate, true},
                    ProbeCase{"divide", "EDivByZero", Outcome::Continue, true},
                    ProbeCase{"foreign", "EAccessViolation", Outcome::Fatal, true},
                    ProbeCase{"garbage", "EAccessViolation", Outcome::Fatal, false},
                    ProbeCase{"overflow", "EStackOverflow", Outcome::Fatal, false},
                    ProbeCase{"overflow2", "EStackOverflow", Outcome::Fatal, false},
                    ProbeCase{"nested", "ERegistryException", Outcome::Continue, true}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.mode); });

TEST(ReportProbe, AFaultMessageNamesTheAccessAndTheDataAddress) {
  TempDir dir;
  ProbeRun run = RunProbe(dir, "write", "continue");
  std::vector<std::string> lines = EntryLines(run.log.substr(2));
  ASSERT_GE(lines.size(), 4u) << run.log;
  EXPECT_TRUE(IsAccessViolation(lines[3], "Write")) << lines[3];
}

TEST(ReportProbe, WithoutItsLineInformationFileTheTraceSaysSoAndKeepsShortLines) {
  TempDir dir;
  ProbeRun run = RunProbe(dir, "raise", "terminate", /*withLineInfo=*/false);
  EXPECT_EQ(run.code, 1) << run.output;
  std::vector<std::string> lines = EntryLines(run.log.substr(2));
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[4], "(NO RTLI AVAILABLE!)");
  EXPECT_EQ(lines[5], "Stack trace:");
  EXPECT_TRUE(IsTraceLine(lines[7], ".")) << lines[7];
}

}  // namespace

}  // namespace crash
