// The whole chain in a real program: an exception raised in an event handler
// of a running application is traced at its raise, logged beside the program
// with unit, routine and line from the program's line-information file, and
// shown in the error dialog, whose buttons end or continue the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"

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
  std::string log;   // PROGRAM.ERR
  int line = 0;      // the source line of the raise, as the probe names it
};

// Runs a copy of report_probe (with its line-information file unless told
// otherwise) from a fresh folder, so that its log is its own.
ProbeRun RunProbe(const TempDir& dir, const std::string& mode, bool withLineInfo = true) {
  ProbeRun run;
  run.program = dir / "report_probe";
  std::string built = BuildDir() + "/tests/report_probe";
  testing_support::WriteFile(run.program, ReadFile(built));
  ::chmod(run.program.c_str(), 0755);
  if (withLineInfo) testing_support::WriteFile(dir / "report_probe.RLI", ReadFile(built + ".RLI"));
  run.code = testing_support::RunProgram({run.program, mode}, "", run.output);
  if (testing_support::Exists(dir / "report_probe.ERR"))
    run.log = ReadFile(dir / "report_probe.ERR");
  // Standard error comes first when Qt has something to say.
  size_t at = run.output.find(mode == "fault" ? "fault line " : "raise line ");
  if (at != std::string::npos) std::sscanf(run.output.c_str() + at, "%*s line %d", &run.line);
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

// The long form for a routine of the probe: "SOURCE (LINE) UNIT.ROUTINE".
std::string ProbeLine(int line, const std::string& routine) {
  char number[16];
  std::snprintf(number, sizeof number, "%5d", line);
  return "tests/report/ReportProbe.cc (" + std::string(number) + ") ReportProbe." + routine;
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

TEST(ReportProbe, TerminateEndsWithCodeOneAfterACompleteLogEntryNamingTheRaisingLine) {
  TempDir dir;
  ProbeRun run = RunProbe(dir, "terminate");
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("dialog\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("went on"), std::string::npos) << run.output;
  ASSERT_GT(run.line, 0) << run.output;

  ASSERT_EQ(run.log.substr(0, 2), "\r\n");
  ASSERT_EQ(run.log.substr(run.log.size() - 2), "\r\n");
  std::vector<std::string> lines = EntryLines(run.log.substr(2, run.log.size() - 4));
  ExpectEntryHead(lines, "ERegistryException", run.program);
  EXPECT_EQ(lines[3], "Invalid data type for ''");
  ASSERT_GE(lines.size(), 8u);
  // The raise itself first, then the handler that called the raising routine.
  EXPECT_TRUE(IsTraceLine(lines[6], ProbeLine(run.line, "ProbeRaise()"))) << lines[6];
  EXPECT_NE(lines[7].find(" ReportProbe.ProbeRaiser::event(QEvent*)"), std::string::npos)
      << lines[7];
}

TEST(ReportProbe, ContinueGoesOnAndTwoReportsLeaveTwoEntriesEachOpenedByAnEmptyLine) {
  TempDir dir;
  ProbeRun run = RunProbe(dir, "continue");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("dialog\ndialog\nwent on\n"), std::string::npos) << run.output;

  ASSERT_EQ(run.log.substr(0, 2), "\r\n");
  std::vector<std::string> entries = Split(run.log.substr(2, run.log.size() - 4), "\r\n\r\n");
  ASSERT_EQ(entries.size(), 2u) << run.log;
  for (const std::string& entry : entries) {
    std::vector<std::string> lines = EntryLines(entry);
    ExpectEntryHead(lines, "ERegistryException", run.program);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_TRUE(IsTraceLine(lines[6], ProbeLine(run.line, "ProbeRaise()"))) << lines[6];
  }
}

TEST(ReportProbe, AHardwareFaultInAHandlerIsReportedFromTheFaultingLine) {
  TempDir dir;
  ProbeRun run = RunProbe(dir, "fault");
  EXPECT_EQ(run.code, 0) << run.output;
  std::vector<std::string> lines = EntryLines(run.log.substr(2));
  ExpectEntryHead(lines, "EAccessViolation", run.program);
  EXPECT_TRUE(IsAccessViolation(lines[3], "Write")) << lines[3];
  ASSERT_GE(lines.size(), 7u);
  EXPECT_TRUE(IsTraceLine(lines[6], ProbeLine(run.line, "ProbeFault()"))) << lines[6];
  ASSERT_GE(lines.size(), 8u);
  EXPECT_NE(lines[7].find(" ReportProbe.ProbeRaiser::event(QEvent*)"), std::string::npos)
      << lines[7];
}

TEST(ReportProbe, AFaultThatCannotBeThrownIsLoggedOnTheWayOut) {
  TempDir dir;
  ProbeRun run = RunProbe(dir, "foreign");
  EXPECT_EQ(run.code, 128 + SIGABRT) << run.output;
  EXPECT_NE(run.output.find("report_probe: EAccessViolation: Access violation at address "),
            std::string::npos) << run.output;
  EXPECT_NE(run.output.find("The exception has been logged to " + dir / "report_probe.ERR"),
            std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("dialog"), std::string::npos) << run.output;
  std::vector<std::string> lines = EntryLines(run.log.substr(2));
  ExpectEntryHead(lines, "EAccessViolation", run.program);
  EXPECT_TRUE(IsAccessViolation(lines[3], "Read")) << lines[3];
  // The fault lies in the C library, which the file does not know; the
  // program's own frames around it are named.
  ASSERT_GE(lines.size(), 7u);
  EXPECT_TRUE(IsTraceLine(lines[6], ".")) << lines[6];
  EXPECT_NE(run.log.find(" ReportProbe.ProbeRaiser::event(QEvent*)"), std::string::npos) << run.log;
}

TEST(ReportProbe, WithoutItsLineInformationFileTheTraceSaysSoAndKeepsShortLines) {
  TempDir dir;
  ProbeRun run = RunProbe(dir, "terminate", /*withLineInfo=*/false);
  EXPECT_EQ(run.code, 1) << run.output;
  std::vector<std::string> lines = EntryLines(run.log.substr(2));
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[4], "(NO RTLI AVAILABLE!)");
  EXPECT_EQ(lines[5], "Stack trace:");
  EXPECT_TRUE(IsTraceLine(lines[7], ".")) << lines[7];
}

}  // namespace
