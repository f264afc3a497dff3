/*
 * Drives the built program end to end through its site, unlock, verify and help switches, checking
 * exit codes, exact output and the files left on disk. The fixture makes one folder for the
 * program with its templates and another, holding a two-page site, to run in. Run returns the exit
 * code and leaves the text in a shared member, so a test checks that text before its next run
 * replaces it. Steps within a test build on each other: pages locked by an early run are what
 * later runs skip, verify or unlock. The summary sentence is also tested directly, without
 * starting the program.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "shell/Main.h"
#include "shell/SiteCommands.h"

namespace shell {

using testing_support::BuildDir;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::SourceDir;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

// The verify test changes one letter of this text and expects that letter's offset in the message,
// so a new wording here means a new offset there.
const char kPage[] = "<p>a page of the site</p>\n";

// Runs a copy of the built sealdex with the test template beside it, from
// a folder that holds a small site.
class SiteCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = app_ / "sealdex";
    fs::copy_file(BuildDir() + "/sealdex", program_);
    fs::copy(SourceDir() + "/tests/fixtures/Templates", app_ / "Templates", fs::copy_options::recursive);
    fs::create_directories(work_ / "site/sub");
    // Two of these three files count as pages: the upper-case .HTM does, the .txt does not. The
    // summaries that speak of 2 pages depend on it.
    WriteFile(work_ / "site/index.html", kPage);
    WriteFile(work_ / "site/sub/more.HTM", "<p>more</p>");
    WriteFile(work_ / "site/robots.txt", "User-agent: *\n");
  }

  int Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), program_);
    fs::path previous = fs::current_path();
    fs::current_path(work_.path());
    int code = RunProgram(args, input, output_);
    std::error_code ec;
    // This overload reports through ec instead of throwing, so a failed return to the old folder
    // does not replace the exit code of the run.
    fs::current_path(previous, ec);
    return code;
  }

  TempDir app_, work_;
  std::string program_, output_;
};

TEST_F(SiteCommandsTest, HelpShowsTheUsageAndThenTheNewCommands) {
  const std::string help = std::string(kUsageCaption) + ": " + kUsageText + "\n\n" + kMoreCommandsText + "\n";
  // Asked for, the help is a success; a new command with the wrong number of
  // arguments gets the same help as a failure.
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"--help"}, 0},
      {{"--help", "more"}, 0},
      {{"--site", "Test", "site", "backups"}, 2},
      {{"--site", "Test", "site", "backups", "pw", "more"}, 2},
      {{"--unlock", "a"}, 2},
      {{"--unlock", "site/index.html", "out.html"}, 2},
      {{"--verify", "a", "b", "c", "d"}, 2},
      {{"--verify"}, 2},
  };
  for (const Case& c : cases) {
    // The trace gives the number of arguments after the switch, which is the count that makes
    // these cases fail.
    EXPECT_EQ(Run(c.args), c.code) << c.args[0] << " with " << c.args.size() - 1;
    EXPECT_EQ(output_, help) << c.args[0] << " with " << c.args.size() - 1;
  }
  // The old forms keep their own text alone: asked for, a success; given
  // the wrong count, an error.
  const std::string usage = std::string(kUsageCaption) + ": " + kUsageText + "\n";
  EXPECT_EQ(Run({"/?"}), 0);
  EXPECT_EQ(output_, usage);
  // Three and five arguments lie on either side of the four that a batch lock takes; the number in
  // the message is the count as given.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"Test", "site/index.html", "backup.html"}, {"Test", "a", "b", "c", "d"}}) {
    EXPECT_EQ(Run(args), 2) << args.size();
    EXPECT_EQ(output_, "sealdex: " + std::to_string(args.size()) + " arguments; a batch lock takes 4\n" + usage)
        << args.size();
  }
  EXPECT_FALSE(Exists(work_ / "backup.html"));
}

// An empty password is dropped from the command line, so the count is off:
// a script that tests the result must not read success, and the help it
// gets is an error, not output.
TEST_F(SiteCommandsTest, AnEmptyPasswordIsNoSuccessForAScript) {
  const std::string help = std::string(kUsageCaption) + ": " + kUsageText + "\n\n" + kMoreCommandsText + "\n";
  // The shell puts the program in $0 and the case's arguments in $@, then adds an empty argument
  // from PW. When the program fails, echo fine is skipped and $? is still the program's own code,
  // so "exit 2" appears; after a success it is the code of echo fine, 0. With standard error
  // discarded, help text in the output could have come from standard output alone.
  const std::string script = "PW=; \"$0\" \"$@\" \"$PW\" 2>/dev/null && echo fine; echo \"exit $?\"";
  struct Case {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"--verify", "site/index.html", "site/index.html"}, "exit 2\n"},
      {{"--unlock", "site/index.html", "out.html"}, "exit 2\n"},
      {{"--site", "Test", "site", "backups"}, "exit 2\n"},
      {{"--help"}, help + "fine\nexit 0\n"},
  };
  for (const Case& c : cases) {
    // Run would put the program first, but here /bin/sh has to be the command, so the folder
    // change is repeated around a direct call.
    std::vector<std::string> argv{"/bin/sh", "-c", script, program_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    fs::path previous = fs::current_path();
    fs::current_path(work_.path());
    int code = RunProgram(argv, "", output_);
    fs::current_path(previous);
    // This is the shell's code, taken from its last echo, and so 0 even where the program ended
    // with 2.
    EXPECT_EQ(code, 0) << c.args[0];
    EXPECT_EQ(output_, c.output) << c.args[0];
  }
  EXPECT_FALSE(Exists(work_ / "out.html"));
  EXPECT_FALSE(Exists(work_ / "backups"));
  EXPECT_EQ(ReadFile(work_ / "site/index.html"), kPage);
}

TEST_F(SiteCommandsTest, SiteLockUnlockAndVerify) {
  // Off a terminal there is no progress bar: the summary line alone.
  EXPECT_EQ(Run({"--site", "Test", "site", "backups", "pw"}), 0);
  // The sub folder is searched too, and its backup lands at the same relative path under backups.
  EXPECT_EQ(output_, "Sealdex: 2 pages found: 2 locked, 0 skipped (locked already), 0 failed.\n");
  EXPECT_EQ(ReadFile(work_ / "backups/index.html"), kPage);
  EXPECT_EQ(ReadFile(work_ / "backups/sub/more.HTM"), "<p>more</p>");
  EXPECT_EQ(ReadFile(work_ / "site/robots.txt"), "User-agent: *\n");
  // The backups exist by now, yet this is no failure: a locked page is skipped, and its backup
  // stays as it is.
  EXPECT_EQ(Run({"--site", "Test", "site", "backups", "pw"}), 0);
  EXPECT_EQ(output_, "Sealdex: 2 pages found: 0 locked, 2 skipped (locked already), 0 failed.\n");

  EXPECT_EQ(Run({"--verify", "site/index.html", "backups/index.html", "pw"}), 0);
  EXPECT_EQ(output_, "Sealdex: site/index.html opens to exactly backups/index.html.\n");
  // Only the last letter of "site" differs. Counting from 0, "<p>" fills bytes 0 to 2 and "a page
  // of the " 3 to 16, so s, i, t are 17 to 19 and the changed e is byte 20.
  WriteFile(work_ / "changed.html", "<p>a page of the sitE</p>\n");
  EXPECT_EQ(Run({"--verify", "site/index.html", "changed.html", "pw"}), 1);
  EXPECT_EQ(output_, "Error: The locked page \"site/index.html\" does not open to \"changed.html\": they differ from byte 20 on.\n");
  // XOR gives the same result in either order: 0x70 ^ 0x77 and 0x77 ^ 0x70 are both 0x07. The
  // password therefore gets past the check, and the comparison with the backup has to catch it.
  EXPECT_EQ(Run({"--verify", "site/index.html", "backups/index.html", "wp"}), 1) << "same check value, other bytes";

  EXPECT_EQ(Run({"--unlock", "site/index.html", "restored.html", "pw"}), 0);
  EXPECT_EQ(output_, "");
  EXPECT_EQ(ReadFile(work_ / "restored.html"), kPage);
  // The letters of "nope" XOR to 0x14, not 0x07, so this password stops at the check and no output
  // file is made.
  EXPECT_EQ(Run({"--unlock", "site/index.html", "other.html", "nope"}), 1);
  EXPECT_EQ(output_, "Error: Wrong password.\n");
  EXPECT_FALSE(Exists(work_ / "other.html"));

  const std::string question = "Question: Backup file restored.html is exists.\nReplace it?\n[y/N] ";
  WriteFile(work_ / "restored.html", "keep");
  // Declining ends with code 1 but adds no error line after the question, unlike the batch lock.
  EXPECT_EQ(Run({"--unlock", "site/index.html", "restored.html", "pw"}, "n\n"), 1);
  EXPECT_EQ(output_, question);
  EXPECT_EQ(ReadFile(work_ / "restored.html"), "keep");
  EXPECT_EQ(Run({"--unlock", "site/index.html", "restored.html", "pw"}, "y\n"), 0);
  EXPECT_EQ(ReadFile(work_ / "restored.html"), kPage);

  // Never in place: "wp" passes the check of "pw", and its nonsense would
  // be all that is left of the page.
  const std::string locked = ReadFile(work_ / "site/index.html");
  // The leading "./" spells the same file differently, so comparing the two paths as text would
  // miss it. The "y" is there to show that consent does not help; the exact output below has no
  // question in it.
  EXPECT_EQ(Run({"--unlock", "site/index.html", "./site/index.html", "wp"}, "y\n"), 1);
  EXPECT_EQ(output_, "Error: Output file ./site/index.html is the locked page itself.\nWrite the original to another "
                     "file and check it (with --verify, or by opening it) before it replaces the locked page.\n");
  EXPECT_EQ(ReadFile(work_ / "site/index.html"), locked);
}

// The summary counts pages as pages, one page as one, and names the folders
// that could not be read apart: their pages were never counted.
TEST(SiteLockSummaryTest, CountsPagesAmongPagesAndUnreadableFoldersApart) {
  // The numbers are pages found, locked, skipped and unreadable folders, followed by the list of
  // failures. Unreadable folders are in that list too, so the failed count is the list's length
  // less the fourth number: two entries with two unreadable folders make 0 failed.
  struct Case {
    lock::SiteLockReport report;
    const char* summary;
  } cases[] = {
      {{1, 1, 0, 0, {}}, "1 page found: 1 locked, 0 skipped (locked already), 0 failed."},
      {{3, 1, 1, 0, {{"a.html", "x"}}}, "3 pages found: 1 locked, 1 skipped (locked already), 1 failed."},
      {{1, 1, 0, 1, {{"closed", "x"}}},
       "1 page found: 1 locked, 0 skipped (locked already), 0 failed; 1 folder could not be read."},
      {{0, 0, 0, 2, {{"a", "x"}, {"b", "x"}}},
       "0 pages found: 0 locked, 0 skipped (locked already), 0 failed; 2 folders could not be read."},
  };
  for (const Case& c : cases) EXPECT_EQ(SiteLockSummary(c.report), c.summary);
}

TEST_F(SiteCommandsTest, OnePageIsCountedAsOne) {
  fs::create_directories(work_ / "one");
  WriteFile(work_ / "one/page.html", kPage);
  EXPECT_EQ(Run({"--site", "Test", "one", "backups1", "pw"}), 0);
  EXPECT_EQ(output_, "Sealdex: 1 page found: 1 locked, 0 skipped (locked already), 0 failed.\n");
}

TEST_F(SiteCommandsTest, FailuresAreListedAndEndWithCode1) {
  fs::create_directories(work_ / "backups");
  // A backup with foreign content must survive, so index.html stays unlocked while the run goes on
  // to lock the other page: 1 locked, 1 failed, code 1.
  WriteFile(work_ / "backups/index.html", "someone else's backup");
  EXPECT_EQ(Run({"--site", "Test", "site", "backups", "pw"}), 1);
  EXPECT_EQ(output_,
            "Error: site/index.html: backup file backups/index.html exists already and holds something else than "
            "the page\nSealdex: 2 pages found: 1 locked, 0 skipped (locked already), 1 failed.\n");
  EXPECT_EQ(ReadFile(work_ / "site/index.html"), kPage);

  // This refusal concerns the whole run, so there is no summary line and the backup folder is not
  // created.
  EXPECT_EQ(Run({"--site", "Test", "site", "site/backups", "pw"}), 1);
  EXPECT_EQ(output_, "Error: Backup folder site/backups lies inside site folder site, where the backups would be "
                     "published. Choose a backup folder outside the site.\n");
  EXPECT_FALSE(Exists(work_ / "site/backups"));
}

}  // namespace

}  // namespace shell
