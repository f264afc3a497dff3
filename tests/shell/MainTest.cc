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

  ScopedEnv env_;
  TempDir app_, site_;
  std::string program_, output_;
};

TEST_F(CommandLineTest, HelpSwitchesAndWrongCountsShowTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"/?"}, {"-?"}, {"?"}, {"/?", "Test", "page.html", "backup.html"}, {"?", "a", "b", "c", "d"},
      {"/h"}, {"Test", "page.html", "backup.html"}, {"Test", "page.html", "backup.html", "pw", "more"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Run(cases[i]), 0) << i;
    EXPECT_EQ(output_, std::string(kUsageCaption) + ": " + kUsageText + "\n") << i;
    EXPECT_EQ(ReadFile(site_ / "page.html"), kPage) << i;
  }
}

TEST_F(CommandLineTest, EmptyArgumentsAreDropped) {
  // Four arguments of which one is empty count as three.
  EXPECT_EQ(Run({"Test", "page.html", "", "pw"}), 0);
  EXPECT_EQ(output_, std::string(kUsageCaption) + ": " + kUsageText + "\n");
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
  const std::string lockedOnce = ReadFile(site_ / "page.html");
  EXPECT_EQ(Run({"Test", "page.html", "", "backup2.html", "pw"}), 0);
  EXPECT_EQ(ReadFile(site_ / "backup2.html"), lockedOnce);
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
  EXPECT_EQ(Run({"Missing", "page.html", "backup.html", "pw"}), 1);
  EXPECT_EQ(output_, "Error: Wrong Template.\nError: Locked page was not created\n");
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
