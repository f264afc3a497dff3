// The lock on Windows where its paths differ from Linux's: backslashes,
// drive letters and letter case in the names a user types.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "base/Paths.h"
#include "lock/LockPage.h"
#include "lock/SiteLock.h"
#include "lock/Unlock.h"

namespace lock {
namespace {

using testing_support::ReadFile;
using testing_support::ScriptedMessageBoxes;
using testing_support::SourceDir;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs the page lock, the site lock and the unlock on paths spelled the Windows way. The fixture
// gives each test its own program folder, with the fixture templates copied in, and a separate
// site folder. The tests pass mixed spellings to the lock calls, then read the files back to see
// what was written or left alone.
std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

class LockWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must come before the copy, which takes its target, base::TemplatesDir, from the paths
    // set here.
    base::InitPathsFrom(Backslashed(app_ / "sealdex.exe"));
    std::filesystem::copy(SourceDir() + "/tests/fixtures/Templates", base::TemplatesDir,
                          std::filesystem::copy_options::recursive);
  }
  TempDir app_, site_;
};

TEST_F(LockWinTest, BackslashedPathsPutTheTemplateBesideThePage) {
  EXPECT_EQ(base::AppDir, Backslashed(app_.path()));
  std::filesystem::create_directories(site_ / "Unter Ordner");
  const std::string page = Backslashed(site_ / "Unter Ordner/Seite.html");
  WriteFile(page, "<p>Seite</p>");
  ScriptedMessageBoxes boxes;
  // The second argument receives the untouched page as a backup, while the third is locked in
  // place.
  ASSERT_TRUE(LockPageFile("Test", Backslashed(site_ / "Seite-Kopie.html"), page, "pw")) << boxes.texts().at(0);
  EXPECT_EQ(ReadFile(site_ / "Seite-Kopie.html"), "<p>Seite</p>");
  // The template's files went into the page's folder, not the current one.
  for (const char* file : {"style.css", "scripts/show.js"})
    EXPECT_TRUE(testing_support::Exists(site_ / (std::string("Unter Ordner/") + file))) << file;
  std::string opened, error;
  ASSERT_TRUE(OpenLockedPage(page, "pw", opened, error)) << error;
  EXPECT_EQ(opened, "<p>Seite</p>");
}

TEST_F(LockWinTest, TemplateNamesThatLeadOutOfTheTemplatesFolderAreRefused) {
  WriteFile(site_ / "page.html", "<p>page</p>");
  // "..\Templates\Test" leads back to the real Test template, so the refusal has to come from the
  // form of the name, not from a missing folder.
  for (const char* name : {"..\\Templates\\Test", "C:Test", "Test\\", "C:\\Windows"}) {
    ScriptedMessageBoxes boxes;
    EXPECT_FALSE(LockPageFile(name, site_ / "backup.html", site_ / "page.html", "pw")) << name;
    // LockPageFile reports in a message box, LockSite through its error string; the wording is the
    // same.
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Unknown template \"" + std::string(name) + "\"."});
    SiteLockReport report;
    std::string error;
    EXPECT_FALSE(LockSite(name, site_.path(), app_ / "backups", "pw", report, error)) << name;
    EXPECT_EQ(error, "Unknown template \"" + std::string(name) + "\".");
  }
  EXPECT_EQ(ReadFile(site_ / "page.html"), "<p>page</p>");
}

TEST_F(LockWinTest, BackupsInTheSiteAreFoundWhateverTheSpellingOfTheirPath) {
  std::filesystem::create_directories(site_ / "Site");
  WriteFile(site_ / "Site/index.html", "<p>home</p>");
  const std::string site = site_ / "Site";
  std::string lower = Backslashed(site_ / "site\\BACKUPS");
  // Only ASCII capitals change, over the whole path: "BACKUPS" becomes "backups", and a drive
  // letter "C" becomes "c".
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  for (const std::string& backups : {Backslashed(site_ / "Site/Backups"), lower}) {
    SiteLockReport report;
    std::string error;
    EXPECT_FALSE(LockSite("Test", site, backups, "pw", report, error)) << backups;
    // Matching the reason keeps a failure from some other cause from passing as this refusal.
    EXPECT_NE(error.find("lies inside site folder"), std::string::npos) << error;
  }
  EXPECT_EQ(ReadFile(site_ / "Site/index.html"), "<p>home</p>");
}

}  // namespace
}  // namespace lock
