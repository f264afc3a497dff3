#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "shell/Main.h"

namespace shell {

using testing_support::BuildDir;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::ScopedEnv;
using testing_support::SourceDir;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

const char kPage[] = "<p>batch page</p>\n";

// Runs a copy of the built sealdex that lies in a folder of its own with the
// test template beside it, from another current folder.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = app_ / "sealdex";
    fs::copy_file(BuildDir() + "/sealdex", program_);
    fs::copy(SourceDir() + "/tests/fixtures/Templates", app_ / "Templates", fs::copy_options::recursive);
    WriteFile(site_ / "page.html", kPage);
    // The road without arguments needs a display; these runs have none.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env_.Set(name, nullptr);
  }

  int Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), program_);
    std::error_code ec;
    fs::path previous = fs::current_path();
    fs::current_path(site_.path());
    int code = RunProgram(args, input, output_);
    fs::current_path(previous, ec);
    return code;
  }

  // Runs with standard error thrown away: what a script reads.
  int RunForStdout(const std::vector<std::string>& args) {
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null", program_};
    shell.insert(shell.end(), args.begin(), args.end());
    return RunProgram(shell, "", stdout_);
  }

  ScopedEnv env_;
  TempDir app_, site_;
  std::string stdout_;
  std::string program_, output_;
};

TEST_F(CommandLineTest, HelpSwitchesShowTheUsageAndMistakesAreErrors) {
  const std::string usage = std::string(kUsageCaption) + ": " + kUsageText + "\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;  // the first line of standard error, before the usage
  } const cases[] = {
      {{"/?"}, 0, ""},
      {{"-?"}, 0, ""},
      {{"?"}, 0, ""},
      {{"/?", "Test", "page.html", "backup.html"}, 0, ""},
      {{"?", "a", "b", "c", "d"}, 0, ""},
      {{"/h"}, 2, "sealdex: 1 argument; a batch lock takes 4\n"},
      {{"-h"}, 2, "sealdex: unknown option \"-h\"\n"},
      {{"--bogus", "page.html", "backup.html", "pw"}, 2, "sealdex: unknown option \"--bogus\"\n"},
      {{"Test", "page.html", "backup.html"}, 2, "sealdex: 3 arguments; a batch lock takes 4\n"},
      {{"Test", "page.html", "backup.html", "pw", "more"}, 2, "sealdex: 5 arguments; a batch lock takes 4\n"},
  };
  for (const Case& c : cases) {
    const std::string trace = ::testing::PrintToString(c.args);
    EXPECT_EQ(Run(c.args), c.code) << trace;
    EXPECT_EQ(output_, c.says + usage) << trace;
    // Asked for, the usage is the output; after a mistake, only an error.
    EXPECT_EQ(RunForStdout(c.args), c.code) << trace;
    EXPECT_EQ(stdout_, c.code == 0 ? usage : "") << trace;
    EXPECT_EQ(ReadFile(site_ / "page.html"), kPage) << trace;
  }
  EXPECT_EQ(RunForStdout({"--version"}), 0);
  EXPECT_EQ(stdout_, "Orvane Sealdex " SEALDEX_VERSION "\n");
  // A template folder whose name looks like an option is still a template.
  fs::copy(app_ / "Templates/Test", app_ / "Templates/-dash", fs::copy_options::recursive);
  EXPECT_EQ(Run({"-dash", "page.html", "backup.html", "pw"}), 0) << output_;
}

TEST_F(CommandLineTest, EmptyArgumentsAreDropped) {
  // Four arguments of which one is empty count as three.
  EXPECT_EQ(Run({"Test", "page.html", "", "pw"}), 2);
  EXPECT_EQ(output_, "sealdex: 3 arguments; a batch lock takes 4\n" + std::string(kUsageCaption) + ": " +
                         kUsageText + "\n");
  // An empty argument alone takes the road of no arguments at all.
  int none = Run({});
  std::string noneOutput = output_;
  EXPECT_EQ(Run({""}), none);
  EXPECT_EQ(output_, noneOutput);
}

TEST_F(CommandLineTest, FourArgumentsLockThePage) {
  EXPECT_EQ(Run({"Test", "page.html", "backup.html", "pw"}), 0);
  EXPECT_EQ(output_, "") << "a successful lock says nothing";
  EXPECT_EQ(ReadFile(site_ / "backup.html"), kPage);
  // The check line ('p' ^ 'w' = 07) follows the marker.
  EXPECT_NE(ReadFile(site_ / "page.html").find("//Page Begin\r\n'07',\r\n"), std::string::npos);
  // Five arguments of which one is empty count as four.
  WriteFile(site_ / "other.html", kPage);
  EXPECT_EQ(Run({"Test", "other.html", "", "backup2.html", "pw"}), 0);
  EXPECT_EQ(ReadFile(site_ / "backup2.html"), kPage);
  EXPECT_NE(ReadFile(site_ / "other.html").find("//Page Begin\r\n'07',\r\n"), std::string::npos);
}

// Source hiding opens its page with the preset password by itself: locked
// with another one, the page would open for nobody, so the user is told.
TEST_F(CommandLineTest, SourceHideWithAnotherPasswordIsWarnedAbout) {
  fs::copy(SourceDir() + "/templates/Source Hide", app_ / "Templates/Source Hide", fs::copy_options::recursive);
  const std::string warning =
      "Warning: the \"Source Hide\" template opens a page with its preset password \"bramble\" only; "
      "locked with another password, the page opens for nobody.\n";
  for (const auto& [password, warns] : {std::pair<std::string, bool>{"bramble", false}, {"other", true}}) {
    WriteFile(site_ / "page.html", kPage);
    fs::remove(site_ / "backup.html");
    EXPECT_EQ(Run({"Source Hide", "page.html", "backup.html", password}), 0) << output_;
    EXPECT_EQ(output_, warns ? warning : "") << password;
    EXPECT_EQ(ReadFile(site_ / "backup.html"), kPage) << password;
  }
}

TEST_F(CommandLineTest, AFailedLockSaysSoAndEndsWithCode1) {
  // A template that is not installed: the lock's messages in their order,
  // then the names that are.
  fs::create_directory(app_ / "Templates/Other");
  EXPECT_EQ(Run({"Missing", "page.html", "backup.html", "pw"}), 1);
  EXPECT_EQ(output_, "Error: Wrong Template.\nError: Locked page was not created\nNo template \"Missing\" is installed in " +
                         app_.path() + "Templates/; installed: \"Other\", \"Test\".\n");
  // An installed template that fails lists nothing.
  WriteFile(app_ / "Templates/Other/index.html", "no markers");
  EXPECT_EQ(Run({"Other", "page.html", "backup.html", "pw"}), 1);
  EXPECT_EQ(output_, "Error: Wrong Template.\nError: Locked page was not created\n");
}

// The same command twice, the second told to replace the backup: the locked
// page is refused, and the backup keeps the original.
TEST_F(CommandLineTest, ALockedPageIsNotLockedAgainOverItsBackup) {
  ASSERT_EQ(Run({"Test", "page.html", "backup.html", "pw"}), 0) << output_;
  const std::string locked = ReadFile(site_ / "page.html");
  EXPECT_EQ(Run({"Test", "page.html", "backup.html", "other"}, "y\n"), 1);
  EXPECT_NE(output_.find("Page page.html is locked already."), std::string::npos) << output_;
  EXPECT_EQ(output_.find("Replace it?"), std::string::npos) << "refused before the question";
  EXPECT_EQ(ReadFile(site_ / "page.html"), locked);
  EXPECT_EQ(ReadFile(site_ / "backup.html"), kPage);
}

// While the program runs, other users see its command line; the password
// is gone from it by the time the program asks its first question.
TEST_F(CommandLineTest, ThePasswordLeavesTheProcessList) {
  WriteFile(site_ / "backup.html", "old");
  const std::string password = "a secret phrase 42";
  int inPipe[2], outPipe[2];
  ASSERT_EQ(::pipe(inPipe), 0);
  ASSERT_EQ(::pipe(outPipe), 0);
  const std::string page = site_ / "page.html", backup = site_ / "backup.html";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(outPipe[1], 2);
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::execl(program_.c_str(), program_.c_str(), "Test", page.c_str(), backup.c_str(), password.c_str(),
            static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  // The backup question: the program is now waiting for its answer.
  std::string output;
  char buf[256];
  ssize_t n;
  while (output.find("[y/N] ") == std::string::npos && (n = ::read(outPipe[0], buf, sizeof buf)) > 0)
    output.append(buf, static_cast<size_t>(n));
  const std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  ASSERT_TRUE(::write(inPipe[1], "n\n", 2) == 2);
  ::close(inPipe[1]);
  while (::read(outPipe[0], buf, sizeof buf) > 0) {
  }
  ::close(outPipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_NE(output.find("[y/N] "), std::string::npos) << output;
  EXPECT_NE(cmdline.find(page), std::string::npos) << "the command line was not read";
  EXPECT_EQ(cmdline.find(password), std::string::npos);
  EXPECT_EQ(cmdline.find("secret"), std::string::npos);
}

TEST_F(CommandLineTest, TheBackupQuestionIsAskedOnTheTerminal) {
  WriteFile(site_ / "backup.html", "old");
  const std::string question = "Question: Backup file backup.html is exists.\nReplace it?\n[y/N] ";
  // No answer at all (the end of the input) is No.
  EXPECT_EQ(Run({"Test", "page.html", "backup.html", "pw"}), 1);
  EXPECT_EQ(output_, question + "\nError: Locked page was not created\n");
  EXPECT_EQ(Run({"Test", "page.html", "backup.html", "pw"}, "n\n"), 1);
  EXPECT_EQ(ReadFile(site_ / "backup.html"), "old");
  // An answer is one line of sensible length: endless input is No.
  EXPECT_EQ(Run({"Test", "page.html", "backup.html", "pw"}, std::string(60000, 'y')), 1);
  EXPECT_EQ(ReadFile(site_ / "backup.html"), "old");
  EXPECT_EQ(Run({"Test", "page.html", "backup.html", "pw"}, "y\n"), 0);
  EXPECT_EQ(output_, question);
  EXPECT_EQ(ReadFile(site_ / "backup.html"), kPage);
}

}  // namespace

}  // namespace shell
