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
    fs::current_path(previous, ec);
    return code;
  }

  TempDir app_, work_;
  std::string program_, output_;
};

TEST_F(SiteCommandsTest, HelpShowsTheUsageAndThenTheNewCommands) {
  const std::string help = std::string(kUsageCaption) + ": " + kUsageText + "\n\n" + kMoreCommandsText + "\n";
  // A new command with the wrong number of arguments gets the same help.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--help", "more"}, {"--site", "Test", "site", "backups"}, {"--unlock", "a"},
           {"--verify", "a", "b", "c", "d"}}) {
    EXPECT_EQ(Run(args), 0) << args[0];
    EXPECT_EQ(output_, help) << args[0];
  }
  // The old help switch keeps its own text alone.
  EXPECT_EQ(Run({"/?"}), 0);
  EXPECT_EQ(output_, std::string(kUsageCaption) + ": " + kUsageText + "\n");
}

TEST_F(SiteCommandsTest, SiteLockUnlockAndVerify) {
  // Off a terminal there is no progress bar: the summary line alone.
  EXPECT_EQ(Run({"--site", "Test", "site", "backups", "pw"}), 0);
  EXPECT_EQ(output_, "Sealdex: 2 pages found: 2 locked, 0 skipped (locked already), 0 failed.\n");
  EXPECT_EQ(ReadFile(work_ / "backups/index.html"), kPage);
  EXPECT_EQ(ReadFile(work_ / "backups/sub/more.HTM"), "<p>more</p>");
  EXPECT_EQ(ReadFile(work_ / "site/robots.txt"), "User-agent: *\n");
  EXPECT_EQ(Run({"--site", "Test", "site", "backups", "pw"}), 0);
  EXPECT_EQ(output_, "Sealdex: 2 pages found: 0 locked, 2 skipped (locked already), 0 failed.\n");

  EXPECT_EQ(Run({"--verify", "site/index.html", "backups/index.html", "pw"}), 0);
  EXPECT_EQ(output_, "Sealdex: site/index.html opens to exactly backups/index.html.\n");
  WriteFile(work_ / "changed.html", "<p>a page of the sitE</p>\n");
  EXPECT_EQ(Run({"--verify", "site/index.html", "changed.html", "pw"}), 1);
  EXPECT_EQ(output_, "Error: The locked page \"site/index.html\" does not open to \"changed.html\": they differ from byte 20 on.\n");
  EXPECT_EQ(Run({"--verify", "site/index.html", "backups/index.html", "wp"}), 1) << "same check value, other bytes";

  EXPECT_EQ(Run({"--unlock", "site/index.html", "restored.html", "pw"}), 0);
  EXPECT_EQ(output_, "");
  EXPECT_EQ(ReadFile(work_ / "restored.html"), kPage);
  EXPECT_EQ(Run({"--unlock", "site/index.html", "other.html", "nope"}), 1);
  EXPECT_EQ(output_, "Error: Wrong password.\n");
  EXPECT_FALSE(Exists(work_ / "other.html"));

  const std::string question = "Question: Backup file restored.html is exists.\nReplace it?\n[y/N] ";
  WriteFile(work_ / "restored.html", "keep");
  EXPECT_EQ(Run({"--unlock", "site/index.html", "restored.html", "pw"}, "n\n"), 1);
  EXPECT_EQ(output_, question);
  EXPECT_EQ(ReadFile(work_ / "restored.html"), "keep");
  EXPECT_EQ(Run({"--unlock", "site/index.html", "restored.html", "pw"}, "y\n"), 0);
  EXPECT_EQ(ReadFile(work_ / "restored.html"), kPage);
}

TEST_F(SiteCommandsTest, FailuresAreListedAndEndWithCode1) {
  fs::create_directories(work_ / "backups");
  WriteFile(work_ / "backups/index.html", "someone else's backup");
  EXPECT_EQ(Run({"--site", "Test", "site", "backups", "pw"}), 1);
  EXPECT_EQ(output_,
            "Error: site/index.html: backup file backups/index.html exists already and holds something else than "
            "the page\nSealdex: 2 pages found: 1 locked, 0 skipped (locked already), 1 failed.\n");
  EXPECT_EQ(ReadFile(work_ / "site/index.html"), kPage);

  EXPECT_EQ(Run({"--site", "Test", "site", "site/backups", "pw"}), 1);
  EXPECT_EQ(output_, "Error: Backup folder site/backups lies inside site folder site, where the backups would be "
                     "published. Choose a backup folder outside the site.\n");
  EXPECT_FALSE(Exists(work_ / "site/backups"));
}

}  // namespace

}  // namespace shell
