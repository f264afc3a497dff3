#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "PayloadDecoder.h"
#include "TestSupport.h"
#include "lock/LockPage.h"
#include "base/Paths.h"

using namespace payload_test;
using platform::Answer;
using testing_support::Exists;
using testing_support::ListNames;
using testing_support::ReadFile;
using testing_support::ScriptedMessageBoxes;
using testing_support::SourceDir;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

const char kPage[] = "<html><body><h1>Caf\xc3\xa9 'menu'</h1>\n<p>\"A\" & <b>B</b> \\ C</p></body></html>\n";

class LockPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPathsFrom(app_ / "sealdex");
    fs::copy(SourceDir() + "/tests/fixtures/Templates", TemplatesDir, fs::copy_options::recursive);
    page_ = site_ / "index.html";
    backup_ = site_ / "index_original.html";
    WriteFile(page_, kPage);
  }

  // The payload between the markers of a locked page, deciphered.
  static std::string Unlock(const std::string& lockedPage, const std::string& password) {
    size_t begin = lockedPage.find("//Page Begin\r\n");
    size_t end = lockedPage.find("//Page End");
    return Decipher(SplitPayload(lockedPage.substr(begin + 14, end - begin - 14)), password);
  }

  std::string Template(const std::string& name) { return ReadFile(TemplatesDir + "Test/" + name); }

  TempDir app_, site_;
  std::string page_, backup_;
};

TEST_F(LockPageTest, LocksThePageIntoTheTemplate) {
  ScriptedMessageBoxes boxes;
  ASSERT_TRUE(LockPageFile("Test", backup_, page_, "s3cret"));
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(ReadFile(backup_), kPage);

  // The template's text stays on both sides of the payload.
  std::string locked = ReadFile(page_);
  std::string tmpl = Template("index.html");
  size_t head = tmpl.find("//Page Begin") + 14;
  size_t tail = tmpl.find("//Page End");
  EXPECT_EQ(locked.substr(0, head), tmpl.substr(0, head));
  EXPECT_EQ(locked.substr(locked.find("//Page End")), tmpl.substr(tail));
  EXPECT_EQ(locked.find("placeholder"), std::string::npos);
  EXPECT_EQ(Unlock(locked, "s3cret"), kPage);
  EXPECT_EQ(SplitPayload(locked.substr(head)).literals[0], "40") << "'s'^'3'^'c'^'r'^'e'^'t'";

  // The template's other files lie beside the page; a subfolder's own
  // index.html keeps its name, and hidden files come along.
  EXPECT_EQ(ListNames(site_.path()),
            (std::vector<std::string>{".settings", "index.html", "index_original.html", "scripts", "style.css"}));
  EXPECT_EQ(ListNames(site_ / "scripts"), (std::vector<std::string>{"index.html", "show.js"}));
  EXPECT_EQ(ReadFile(site_ / "scripts/index.html"), Template("scripts/index.html"));
}

TEST_F(LockPageTest, ATextPageIsRenamedAndWrapped) {
  std::string text = site_ / "notes.txt";
  WriteFile(text, "1 < 2\n");
  ScriptedMessageBoxes boxes;
  ASSERT_TRUE(LockPageFile("Test", site_ / "notes_original.txt", text, "pw"));
  EXPECT_FALSE(Exists(text));
  EXPECT_EQ(Unlock(ReadFile(text + ".html"), "pw"), " <html><body><pre>1 < 2\n</pre></body></html>");
  EXPECT_EQ(ReadFile(site_ / "notes_original.txt"), "1 < 2\n");

  // Only ".txt" in small letters makes a text page.
  std::string upper = site_ / "NOTES.TXT";
  WriteFile(upper, "plain");
  ASSERT_TRUE(LockPageFile("Test", site_ / "upper_original", upper, "pw"));
  EXPECT_EQ(Unlock(ReadFile(upper), "pw"), "plain");
}

TEST_F(LockPageTest, ATextPageIsNotLockedOverAnotherFile) {
  std::string text = site_ / "notes.txt";
  WriteFile(text, "text");
  WriteFile(text + ".html", "someone's page");
  ScriptedMessageBoxes boxes;
  EXPECT_FALSE(LockPageFile("Test", site_ / "notes_original.txt", text, "pw"));
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Cannot rename file " + text + "\nto " + text + ".html"});
  EXPECT_EQ(ReadFile(text), "text");
  EXPECT_EQ(ReadFile(text + ".html"), "someone's page");
  EXPECT_FALSE(Exists(site_ / "notes_original.txt"));
}

TEST_F(LockPageTest, TheBackupQuestion) {
  WriteFile(backup_, "old backup");
  {
    ScriptedMessageBoxes boxes({Answer::No});
    EXPECT_FALSE(LockPageFile("Test", backup_, page_, "pw"));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Backup file " + backup_ + " is exists.\nReplace it?");
    EXPECT_EQ(boxes.shown()[0].caption, "Question");
    EXPECT_EQ(boxes.shown()[0].buttons, platform::Buttons::YesNo);
    EXPECT_EQ(boxes.shown()[0].icon, platform::Icon::Warning);
    EXPECT_EQ(ReadFile(backup_), "old backup");
    EXPECT_EQ(ReadFile(page_), kPage);
    EXPECT_FALSE(Exists(site_ / "style.css"));
  }
  ScriptedMessageBoxes boxes({Answer::Yes});
  EXPECT_TRUE(LockPageFile("Test", backup_, page_, "pw"));
  EXPECT_EQ(ReadFile(backup_), kPage);
}

// Requests that must be refused before anything on disk changes.
TEST_F(LockPageTest, RefusedRequestsTouchNothing) {
  std::string link = site_ / "link.html";
  std::string hard = site_ / "hard.html";
  ASSERT_EQ(::symlink(page_.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(page_.c_str(), hard.c_str()), 0);
  struct Case {
    const char* name;
    std::string templateName, backup, password, message;
  } cases[] = {
      {"empty password", "Test", backup_, "", "The password is empty. Type a password to lock the page."},
      {"backup is the page", "Test", page_, "pw", "Backup file " + page_ + " is the page itself.\nChoose another backup file."},
      {"another spelling", "Test", site_ / "./index.html", "pw",
       "Backup file " + (site_ / "./index.html") + " is the page itself.\nChoose another backup file."},
      {"symbolic link", "Test", link, "pw", "Backup file " + link + " is the page itself.\nChoose another backup file."},
      {"hard link", "Test", hard, "pw", "Backup file " + hard + " is the page itself.\nChoose another backup file."},
      {"parent folder", "..", backup_, "pw", "Unknown template \"..\"."},
      {"separator", "../Templates/Test", backup_, "pw", "Unknown template \"../Templates/Test\"."},
      {"templates folder itself", ".", backup_, "pw", "Unknown template \".\"."},
      {"empty template name", "", backup_, "pw", "Unknown template \"\"."},
  };
  for (const Case& c : cases) {
    ScriptedMessageBoxes boxes;
    EXPECT_FALSE(LockPageFile(c.templateName, c.backup, page_, c.password)) << c.name;
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{c.message}) << c.name;
    EXPECT_EQ(ReadFile(page_), kPage) << c.name;
    EXPECT_EQ(ListNames(site_.path()), (std::vector<std::string>{"hard.html", "index.html", "link.html"})) << c.name;
  }
}

TEST_F(LockPageTest, AFailedBackupCopyLeavesThePageAlone) {
  std::string backup = site_ / "no-such-folder/backup.html";
  ScriptedMessageBoxes boxes;
  EXPECT_FALSE(LockPageFile("Test", backup, page_, "pw"));
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Cannot copy file " + page_ + "\n to backup file " + backup});
  EXPECT_EQ(ReadFile(page_), kPage);
  EXPECT_EQ(ListNames(site_.path()), std::vector<std::string>{"index.html"});
}

TEST_F(LockPageTest, MarkersOutOfReachMakeAWrongTemplate) {
  struct Case {
    const char* name;
    std::string index;
    bool locks;
  } cases[] = {
      {"begin at 29999", "(" + std::string(29998, ' ') + "//Page Begin\r\n//Page End\r\n", true},
      {"begin at 30000", std::string(30000, ' ') + "//Page Begin\r\n//Page End\r\n", false},
      {"no end marker", "(\r\n//Page Begin\r\n'x');\r\n", false},
      {"end marker too far", "(//Page Begin\r\n" + std::string(30000, ' ') + "//Page End\r\n", false},
      {"end inside the begin line", "(//Page Begin//Page End\r\n", false},
  };
  for (const Case& c : cases) {
    fs::create_directories(TemplatesDir + "Odd");
    WriteFile(TemplatesDir + "Odd/index.html", c.index);
    WriteFile(page_, kPage);
    fs::remove(backup_);
    ScriptedMessageBoxes boxes;
    EXPECT_EQ(LockPageFile("Odd", backup_, page_, "pw"), c.locks) << c.name;
    if (c.locks) {
      EXPECT_EQ(Unlock(ReadFile(page_), "pw"), kPage) << c.name;
    } else {
      EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Wrong Template."}) << c.name;
      EXPECT_EQ(ReadFile(page_), c.index) << c.name << ": the page holds the unfilled template";
      EXPECT_EQ(ReadFile(backup_), kPage) << c.name;
    }
  }
}

TEST_F(LockPageTest, AMissingTemplateLeavesThePageToTheMarkerSearch) {
  ScriptedMessageBoxes boxes;
  EXPECT_FALSE(LockPageFile("Nowhere", backup_, page_, "pw"));
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Wrong Template."});
  EXPECT_EQ(ReadFile(page_), kPage);
  EXPECT_EQ(ReadFile(backup_), kPage);
}

TEST_F(LockPageTest, PagesWithStoredZeroBytesAreLockedWhole) {
  std::string bytes("\0starts with zero\0\0 and goes on past them\0", 42);
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i % 7 == 0 ? 0 : 'a' + i % 26);
  WriteFile(page_, bytes);
  ScriptedMessageBoxes boxes;
  ASSERT_TRUE(LockPageFile("Test", backup_, page_, "pw"));
  EXPECT_EQ(Unlock(ReadFile(page_), "pw"), bytes);
}

TEST_F(LockPageTest, InstallTemplateReplacesFilesAndReportsEachFailedCopy) {
  WriteFile(site_ / "style.css", "the site's own style");
  WriteFile(site_ / "Index.html", "differs in case only");
  WriteFile(TemplatesDir + "Test/INDEX.html", "not the page");
  // A folder where a template file should go makes that one copy fail.
  fs::create_directories(site_ / ".settings");
  ScriptedMessageBoxes boxes;
  InstallTemplate(TemplatesDir + "Test/", page_);
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Cannot copy file " + TemplatesDir + "Test/.settings\nto directory " + site_.path()});
  EXPECT_EQ(ReadFile(site_ / "style.css"), Template("style.css"));
  EXPECT_EQ(ReadFile(site_ / "Index.html"), "differs in case only");
  EXPECT_EQ(ReadFile(site_ / "INDEX.html"), "not the page");
  EXPECT_EQ(ReadFile(page_), Template("index.html"));
  EXPECT_EQ(ReadFile(site_ / "scripts/show.js"), Template("scripts/show.js"));
}

}  // namespace
