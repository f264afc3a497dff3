// Installing the program as a desktop program: one folder with the programs
// and their data, links in bin/, the desktop entry, the icon and the man
// page; the program started through its link still finds its templates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"

using testing_support::BuildDir;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

TEST(InstallTest, InstallsOneFolderWithLinksAndADesktopEntry) {
  TempDir root;
  // A prefix with a blank in it, which the desktop entry must quote.
  const std::string prefix = root / "my prefix";
  std::string output;
  ASSERT_EQ(RunProgram({"cmake", "--install", BuildDir(), "--prefix", prefix}, "", output), 0)
      << output;

  const std::string app = prefix + "/lib/sealdex/";
  for (const char* file : {"sealdex", "Templates/Plain Password/index.html",
                           "Templates/Source Hide/index.html", "Manual/index.html"})
    EXPECT_TRUE(Exists(app + file)) << file;
  if (Exists(BuildDir() + "/sealdex.RLI")) {
    EXPECT_TRUE(Exists(app + "sealdex.RLI"));
  }
  if (Exists(BuildDir() + "/leavenote")) {
    EXPECT_EQ(fs::read_symlink(prefix + "/bin/leavenote"), "../lib/sealdex/leavenote");
  }
  EXPECT_EQ(fs::read_symlink(prefix + "/bin/sealdex"), "../lib/sealdex/sealdex");
  // The manual and the man page name the version the program was built as.
  const std::string manual = ReadFile(app + "Manual/index.html");
  EXPECT_NE(manual.find("Orvane Sealdex " SEALDEX_VERSION ":"), std::string::npos);
  EXPECT_EQ(manual.find("@SEALDEX_VERSION@"), std::string::npos);
  EXPECT_TRUE(Exists(prefix + "/share/icons/hicolor/48x48/apps/sealdex.png"));
  EXPECT_TRUE(Exists(prefix + "/share/icons/hicolor/256x256/apps/sealdex.png"));

  const std::string entry = ReadFile(prefix + "/share/applications/sealdex.desktop");
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(entry.find("\nExec=\"" + prefix + "/bin/sealdex\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nTryExec=" + prefix + "/bin/sealdex\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=sealdex\n"), std::string::npos);
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
  EXPECT_EQ(entry.find('@'), std::string::npos) << "a placeholder was left: " << entry;
  // The desktop's own validator finds nothing wrong with it, not even a hint.
  EXPECT_EQ(RunProgram({"desktop-file-validate", prefix + "/share/applications/sealdex.desktop"}, "", output), 0);
  EXPECT_EQ(output, "");
  // Both programs have their man page, with the version.
  for (const char* page : {"sealdex.1", "leavenote.1"}) {
    EXPECT_NE(ReadFile(prefix + "/share/man/man1/" + page).find("\"Sealdex " SEALDEX_VERSION "\""),
              std::string::npos)
        << page;
  }

  // Started through the link from another folder, batch mode finds the
  // templates beside the real file.
  TempDir site;
  const char kPage[] = "<p>installed</p>\n";
  WriteFile(site / "page.html", kPage);
  fs::path previous = fs::current_path();
  fs::current_path(site.path());
  int code = RunProgram(
      {prefix + "/bin/sealdex", "Plain Password", "page.html", "backup.html", "pw"}, "", output);
  fs::current_path(previous);
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(ReadFile(site / "backup.html"), kPage);
  EXPECT_NE(ReadFile(site / "page.html").find("//Page Begin"), std::string::npos);
  EXPECT_TRUE(Exists(site / "sealdex-decoder.js"));
}

}  // namespace
