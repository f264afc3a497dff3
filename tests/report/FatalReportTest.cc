// The fatal report in the real programs: sealdex in each of its modes,
// leavenote and the report probe are made to crash in the ways that end a
// process (SEALDEX_TEST_INJECT_CRASH, crash/CrashInjection.h), and each run
// must leave exactly one whole entry in the log beside the program, naming
// the routine where it happened, show the dialog where windows were up, and
// end with exit code 1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace crash {

using testing_support::BuildDir;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

const char kPage[] = "<html><body><p>The members' page.</p></body></html>\n";

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos;
       start = at + separator.size())
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

bool IsHex(const std::string& text) {
  return text.size() >= 8 && text.size() <= 16 &&
         text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// A copy of `program` (with its line-information file) in `dir`, with the
// templates beside it, so that its log is its own.
std::string Install(const TempDir& dir, const std::string& program) {
  const std::string built = program == "report_probe" ? BuildDir() + "/tests/report_probe"
                                                      : BuildDir() + "/" + program;
  const std::string copy = dir / program;
  testing_support::WriteFile(copy, ReadFile(built));
  ::chmod(copy.c_str(), 0755);
  if (testing_support::Exists(built + ".RLI"))
    testing_support::WriteFile(copy + ".RLI", ReadFile(built + ".RLI"));
  if (::symlink((BuildDir() + "/Templates").c_str(), (dir / "Templates").c_str()) != 0) {
    ADD_FAILURE() << "cannot link the templates";
  }
  return copy;
}

struct FatalCase {
  const char* name;
  const char* program;   // sealdex, leavenote or report_probe
  const char* mode;      // batch, site, unlock, verify, wizard, leavenote, probe
  const char* inject;    // SEALDEX_TEST_INJECT_CRASH
  const char* className;
  const char* message;   // a part of the message
  const char* top;       // the first named routine of the trace
  bool dialog;           // the reporter shows the dialog
  bool symbols = true;   // false: the reporter fails, the crashed process writes the entry
  const char* through = "";  // a routine further out that the trace must pass
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

struct CrashRun {
  int code = -1;
  std::string output;
  std::string log;
  std::string program;
  mode_t logMode = 0;
};

CrashRun RunCase(const TempDir& dir, const FatalCase& c) {
  CrashRun run;
  run.program = Install(dir, c.program);
  const std::string page = dir / "page.html";
  const std::string locked = dir / "locked.html";
  testing_support::WriteFile(page, kPage);
  std::string out;
  const std::string mode = c.mode;
  // A report that hangs (a lock the crashed process can never get again)
  // ends by this bound, and fails its row, instead of stopping the tests.
  std::vector<std::string> argv{"timeout", "-s", "KILL", "60", run.program};
  if (mode == "unlock" || mode == "verify") {
    // A page locked by a run that nothing disturbs.
    testing_support::WriteFile(locked, kPage);
    EXPECT_EQ(testing_support::RunProgram(
                  {run.program, "Plain Password", locked, dir / "locked-backup.html", "pw"}, "",
                  out),
              0)
        << out;
  }
  if (mode == "batch") argv.insert(argv.end(), {"Plain Password", page, dir / "backup.html", "pw"});
  if (mode == "site") {
    ::mkdir((dir / "site").c_str(), 0755);
    for (int i = 0; i < 12; ++i)
      testing_support::WriteFile(dir / ("site/p" + std::to_string(i) + ".html"), kPage);
    argv.insert(argv.end(), {"--site", "Plain Password", dir / "site", dir / "backups", "pw"});
  }
  if (mode == "unlock") argv.insert(argv.end(), {"--unlock", locked, dir / "out.html", "pw"});
  if (mode == "verify") argv.insert(argv.end(), {"--verify", locked, page, "pw"});
  if (mode == "leavenote") argv.push_back("https://example.invalid/feedback");
  if (mode == "probe") argv.insert(argv.end(), {"raise", "continue"});

  ScopedEnv env;
  env.Set("SEALDEX_TEST_INJECT_CRASH", c.inject);
  env.Set("SEALDEX_TEST_ANSWER_CRASH_DIALOG", "1");
  env.Set("SEALDEX_TEST_REPORTER_FAILS", c.symbols ? nullptr : "1");
  run.code = testing_support::RunProgram(argv, "", run.output);
  const std::string log = run.program + ".ERR";
  if (testing_support::Exists(log)) {
    run.log = ReadFile(log);
    struct stat st{};
    if (::stat(log.c_str(), &st) == 0) run.logMode = st.st_mode & 07777;
  }
  return run;
}

class FatalReportCase : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalReportCase, LeavesOneWholeEntryNamingWhereItHappenedAndEndsWithExitCode1) {
  const FatalCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator is not glibc's: its free lists are not there
  // to corrupt.
  if (std::string(c.inject).rfind("heap", 0) == 0) GTEST_SKIP() << "not under the sanitizer";
#endif
  TempDir dir;
  CrashRun run = RunCase(dir, c);

  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_EQ(run.output.find("dialog\n") != std::string::npos, c.dialog) << run.output;
  EXPECT_NE(run.output.find(std::string(c.className) + ": "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("The exception has been logged to " + run.program + ".ERR"),
            std::string::npos)
      << run.output;

  // One entry, whole: opened by an empty line, every line in its place, the
  // last ended.
  ASSERT_GE(run.log.size(), 4u) << run.output;
  EXPECT_EQ(run.logMode, 0600u);
  ASSERT_EQ(run.log.substr(0, 2), "\r\n");
  ASSERT_EQ(run.log.substr(run.log.size() - 2), "\r\n");
  std::vector<std::string> entries = Split(run.log.substr(2, run.log.size() - 4), "\r\n\r\n");
  ASSERT_EQ(entries.size(), 1u) << run.log;
  std::vector<std::string> lines = Split(entries[0], "\r\n");
  ASSERT_GE(lines.size(), 7u) << entries[0];
  EXPECT_NE(lines[0].find_first_of("0123456789"), std::string::npos);
  EXPECT_EQ(lines[1], std::string("Exception: ") + c.className);
  EXPECT_EQ(lines[2], "In " + run.program);
  EXPECT_NE(lines[3].find(c.message), std::string::npos) << lines[3];
  size_t at = 4;
  if (!c.symbols) {
    EXPECT_EQ(lines[at++], "(NO RTLI AVAILABLE!)");
  }
  EXPECT_EQ(lines[at++], "Stack trace:");
  EXPECT_EQ(lines[at++], "Physical Logical  Unit  (######) Routine");
  ASSERT_LT(at, lines.size()) << "no trace: " << entries[0];
  std::string top;
  for (size_t i = at; i < lines.size(); ++i) {
    std::vector<std::string> fields = Split(lines[i], " ");
    ASSERT_GE(fields.size(), 3u) << lines[i];
    EXPECT_TRUE(IsHex(fields[0]) && IsHex(fields[1])) << lines[i];
    if (top.empty() && lines[i].back() != '.') top = lines[i];
  }
  if (c.symbols) {
    EXPECT_NE(top.find(c.top), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find(c.through), std::string::npos) << entries[0];
  }
}

// Sealdex's modes, Leavenote and the probe, each with the faults that end a
// process; the probe's own table (ReportProbeTest) holds the faults that are
// thrown and reported in the dialog, and the ones that worked before.
INSTANTIATE_TEST_SUITE_P(
    Crashes, FatalReportCase,
    testing::Values(
        FatalCase{"batch_fault", "sealdex", "batch", "segv@file:3", "EAccessViolation",
                  "Write of address 0000000000000000", "crash::FaultForTest()", false, true,
                  "shell::RunSealdex"},
        FatalCase{"batch_abort", "sealdex", "batch", "abort@file:3", "EAbort", "SIGABRT",
                  "Crash()", false, true, "shell::RunSealdex"},
        FatalCase{"batch_terminate", "sealdex", "batch", "throw@file:3", "std::runtime_error",
                  "Injected error that nothing catches", "Crash()", false, true,
                  "shell::RunSealdex"},
        FatalCase{"batch_sent_from_outside", "sealdex", "batch", "kill@file:3", "EExternal",
                  "Signal 11 (SIGSEGV) sent by process ", "SendFromOutside()", false},
        FatalCase{"batch_ruined_stack_pointer", "sealdex", "batch", "rsp@file:3",
                  "EAccessViolation", "Access violation", "RuinStackPointerAndFault()", false},
        FatalCase{"batch_two_threads_at_once", "sealdex", "batch", "two@file:3",
                  "EAccessViolation", "Access violation", "crash::FaultForTest()", false, true,
                  "FaultTogether"},
        FatalCase{"batch_fault_inside_the_report", "sealdex", "batch", "segv@thread+report",
                  "EAccessViolation", "(the program faulted again while it wrote this report)",
                  "crash::FaultForTest()", false},
        FatalCase{"batch_reporter_fails", "sealdex", "batch", "segv@thread", "EAccessViolation",
                  "Write of address", "", false, false},
        // Heap corruption: malloc faults, or glibc's own check aborts, with
        // the arena's lock held; the report must need neither.
        FatalCase{"batch_fault_inside_malloc", "sealdex", "batch", "heap@file:3",
                  "EAccessViolation", "Read of address 0000000000000020",
                  "CorruptHeapAndAllocate", false, true, "FaultInsideMalloc"},
        FatalCase{"batch_fault_inside_malloc_reporter_fails", "sealdex", "batch", "heap@file:3",
                  "EAccessViolation", "Read of address 0000000000000020", "", false, false},
        FatalCase{"batch_fault_while_another_thread_faults_inside_malloc", "sealdex", "batch",
                  "heaptwo@file:3", "EAccessViolation", "Access violation",
                  "CrashInjection.crash::", false},
        FatalCase{"wizard_fault_inside_malloc", "sealdex", "wizard", "heap@delay:1500",
                  "EAccessViolation", "Read of address 0000000000000020",
                  "CorruptHeapAndAllocate", true},
        FatalCase{"probe_malloc_check_aborts", "report_probe", "probe", "heapcheck@thread",
                  "EAbort", "SIGABRT", "CorruptHeapAndAllocate", false, true, "FailMallocCheck"},
        FatalCase{"site_worker_fault", "sealdex", "site", "segv@thread", "EAccessViolation",
                  "Access violation", "crash::FaultForTest()", false, true, "StartThread"},
        FatalCase{"unlock_fault", "sealdex", "unlock", "segv@file:2", "EAccessViolation",
                  "Access violation", "crash::FaultForTest()", false},
        FatalCase{"verify_abort", "sealdex", "verify", "abort@file:2", "EAbort", "SIGABRT",
                  "Crash()", false},
        FatalCase{"wizard_thread_fault", "sealdex", "wizard", "segv@delay:1500",
                  "EAccessViolation", "Access violation", "crash::FaultForTest()", true},
        FatalCase{"leavenote_thread_fault", "leavenote", "leavenote", "segv@delay:1500",
                  "EAccessViolation", "Access violation", "crash::FaultForTest()", true},
        FatalCase{"probe_abort", "report_probe", "probe", "abort@thread", "EAbort", "SIGABRT",
                  "Crash()", false},
        FatalCase{"probe_two_threads_at_once", "report_probe", "probe", "two@thread",
                  "EAccessViolation", "Access violation", "crash::FaultForTest()", false}),
    [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

// A fault on a worker of the site lock ends the run: no summary is printed
// as if the run had gone on, and every page is still its original or a
// complete locked page.
TEST(FatalReport, AFaultOnASiteWorkerStopsTheRunAndLeavesEveryPageWhole) {
  TempDir dir;
  // The main thread's listing of the 12 pages and the making of their
  // backup folder take some 40 file calls; the 55th is a worker's.
  FatalCase c{"site", "sealdex", "site", "segv@file:55", "EAccessViolation", "", "", false};
  CrashRun run = RunCase(dir, c);
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_EQ(run.output.find("locked,"), std::string::npos) << run.output;
  EXPECT_NE(run.log.find("StartThread"), std::string::npos) << run.log;
  for (int i = 0; i < 12; ++i) {
    const std::string page = ReadFile(dir / ("site/p" + std::to_string(i) + ".html"));
    const bool original = page == kPage;
    const bool locked = page.find("//Page End") != std::string::npos &&
                        page.find("</html>") != std::string::npos;
    EXPECT_TRUE(original || locked) << i << ": " << page.substr(0, 200);
  }
}

}  // namespace

}  // namespace crash
