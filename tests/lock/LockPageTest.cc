#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "PayloadDecoder.h"
#include "TestSupport.h"
#include "lock/LockPage.h"
#include "lock/Unlock.h"
#include "base/Paths.h"

namespace lock {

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

// The content mixes what an encoder could get wrong: two-byte UTF-8, both kinds of quotes, a
// backslash, markup and line ends. It has to come back byte for byte.
const char kPage[] = "<html><body><h1>Caf\xc3\xa9 'menu'</h1>\n<p>\"A\" & <b>B</b> \\ C</p></body></html>\n";
// What the fixture template "Test" adds to the site folder. Its index.html is missing here because
// that file becomes the locked page and takes the page's name.
const std::vector<std::string> kInstalled = {".settings", "scripts", "style.css"};

// Takes the list by value, so kInstalled stays as it is for the next caller. The result is sorted
// because vectors are compared in order: adding index.html and index_original.html gives
// .settings, index.html, index_original.html, scripts, style.css.
std::vector<std::string> With(std::vector<std::string> names, std::initializer_list<std::string> more) {
  names.insert(names.end(), more);
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a fresh copy of the fixture templates and a site that holds nothing but
// index.html with kPage. Tests may therefore add, break or overwrite templates without touching
// the source tree.
class LockPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths have to be set before the copy, which uses base::TemplatesDir as its target.
    base::InitPathsFrom(app_ / "sealdex");
    fs::copy(SourceDir() + "/tests/fixtures/Templates", base::TemplatesDir, fs::copy_options::recursive);
    page_ = site_ / "index.html";
    backup_ = site_ / "index_original.html";
    WriteFile(page_, kPage);
  }
  // Hooks capture the fixture and locals of a test by reference. One left in place, for instance
  // after a failed ASSERT, would be called by the next test's lock with references to objects that
  // are gone.
  void TearDown() override { SetLockStepHook({}); }

  // The payload between the markers of a locked page, deciphered.
  static std::string Unlock(const std::string& lockedPage, const std::string& password) {
    // Stays empty when the decoder finds no complete payload, so the caller's comparison fails as
    // well. EXPECT is used because ASSERT cannot return from a function that yields a value.
    std::string page;
    // The namespace is spelled out to get the three-argument decoder of the tests; the unlocker
    // that the last test calls has the same name but takes a path and an error text.
    EXPECT_TRUE(payload_test::UnlockPage(lockedPage, password, page));
    return page;
  }

  std::string Template(const std::string& name) { return ReadFile(base::TemplatesDir + "Test/" + name); }

  // Two folders, so that a listing of site_ shows what a lock left there and no templates.
  TempDir app_, site_;
  std::string page_, backup_;
};

TEST_F(LockPageTest, LocksThePageIntoTheTemplate) {
  // With no answers scripted, the boxes serve as a recorder; the check below that none was shown
  // proves that a plain lock asks and reports nothing.
  ScriptedMessageBoxes boxes;
  ASSERT_TRUE(LockPageFile("Test", backup_, page_, "s3cret"));
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(ReadFile(backup_), kPage);

  // The template's text stays on both sides of the payload.
  std::string locked = ReadFile(page_);
  std::string tmpl = Template("index.html");
  // The marker has 12 characters and its CR LF two more, so the payload begins 14 after the
  // marker's start.
  size_t head = tmpl.find("//Page Begin") + 14;
  size_t tail = tmpl.find("//Page End");
  EXPECT_EQ(locked.substr(0, head), tmpl.substr(0, head));
  // The end marker is looked up again in the locked page, since the payload moves it away from its
  // offset in the template.
  EXPECT_EQ(locked.substr(locked.find("//Page End")), tmpl.substr(tail));
  EXPECT_EQ(locked.find("placeholder"), std::string::npos);
  EXPECT_EQ(Unlock(locked, "s3cret"), kPage);
  // The first literal is the XOR of all password bytes in hex: 73^33=40, ^63=23, ^72=51, ^65=34,
  // ^74=40. The text handed over runs on past the payload, which does no harm as only the first
  // literal is looked at.
  EXPECT_EQ(SplitPayload(locked.substr(head)).literals[0], "40") << "'s'^'3'^'c'^'r'^'e'^'t'";

  // The template's other files lie beside the page; a subfolder's own
  // index.html keeps its name, and hidden files come along. Nothing else.
  EXPECT_EQ(ListNames(site_.path()), With(kInstalled, {"index.html", "index_original.html"}));
  EXPECT_EQ(ListNames(site_ / "scripts"), (std::vector<std::string>{"index.html", "show.js"}));
  EXPECT_EQ(ReadFile(site_ / "scripts/index.html"), Template("scripts/index.html"));
}

// Only a name that ends in ".txt" gets ".html", and it is appended, not swapped in. A folder
// called a.txt does not count, nor does ".txt" in the middle of a name, while a file named just
// ".txt" does.
TEST_F(LockPageTest, LockedNames) {
  struct Case {
    const char* page;
    const char* locked;
  } cases[] = {{"a/notes.txt", "a/notes.txt.html"}, {"notes.TXT", "notes.TXT"}, {"a.txt/page", "a.txt/page"},
               {"page.html", "page.html"},           {".txt", ".txt.html"},     {"notes.txt.bak", "notes.txt.bak"}};
  for (const Case& c : cases) EXPECT_EQ(LockedPagePath(c.page), c.locked) << c.page;
}

TEST_F(LockPageTest, ATextPageIsRenamedAndWrapped) {
  std::string text = site_ / "notes.txt";
  WriteFile(text, "1 < 2\n");
  ScriptedMessageBoxes boxes;
  ASSERT_TRUE(LockPageFile("Test", site_ / "notes_original.txt", text, "pw"));
  EXPECT_FALSE(Exists(text));
  // The payload of a text page is an opening of 18 bytes, the text as it stands with its "<"
  // unchanged, and a closing of 20 bytes. The test decoder returns all three parts.
  EXPECT_EQ(Unlock(ReadFile(text + ".html"), "pw"), " <html><body><pre>1 < 2\n</pre></body></html>");
  // The backup holds the bare text without the wrapping, under exactly the name that was asked
  // for.
  EXPECT_EQ(ReadFile(site_ / "notes_original.txt"), "1 < 2\n");

  // Only ".txt" in small letters makes a text page.
  std::string upper = site_ / "NOTES.TXT";
  WriteFile(upper, "plain");
  ASSERT_TRUE(LockPageFile("Test", site_ / "upper_original", upper, "pw"));
  EXPECT_EQ(Unlock(ReadFile(upper), "pw"), "plain");
}

// The name notes.txt.html is taken, so the lock stops before its first write: the listing at the
// end shows neither a backup nor any template file.
TEST_F(LockPageTest, ATextPageIsNotLockedOverAnotherFile) {
  std::string text = site_ / "notes.txt";
  WriteFile(text, "text");
  WriteFile(text + ".html", "someone's page");
  ScriptedMessageBoxes boxes;
  EXPECT_FALSE(LockPageFile("Test", site_ / "notes_original.txt", text, "pw"));
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Cannot rename file " + text + "\nto " + text +
                                                    ".html\nA file of that name exists."});
  EXPECT_EQ(ReadFile(text), "text");
  EXPECT_EQ(ReadFile(text + ".html"), "someone's page");
  EXPECT_EQ(ListNames(site_.path()), (std::vector<std::string>{"index.html", "notes.txt", "notes.txt.html"}));
}

TEST_F(LockPageTest, ATextPageGetsItsNameBackWhenTheLockFails) {
  std::string text = site_ / "notes.txt";
  WriteFile(text, "text");
  // A folder where a template file must go: the template cannot be
  // installed whole, so the page must not be locked.
  fs::create_directories(site_ / "style.css");
  ScriptedMessageBoxes boxes;
  EXPECT_FALSE(LockPageFile("Test", site_ / "notes_original.txt", text, "pw"));
  ASSERT_EQ(boxes.texts().size(), 1u);
  // rfind with position 0 matches only at the start, so this tests a prefix. The reason that
  // follows the last line break is left open.
  EXPECT_EQ(boxes.texts()[0].rfind("Cannot copy file " + base::TemplatesDir + "Test/style.css\nto directory " + site_.path() + "\n", 0), 0u)
      << boxes.texts()[0];
  EXPECT_EQ(ReadFile(text), "text");
  EXPECT_FALSE(Exists(text + ".html"));
  // The backup is written before the template is installed, so it is there although the lock
  // failed, and it stays.
  EXPECT_EQ(ReadFile(site_ / "notes_original.txt"), "text");
}

// An existing backup is replaced only after a Yes. After a No the old backup, the page and the
// folder are all as before.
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
    // The absence of a template file shows that the question comes before the installation.
    EXPECT_FALSE(Exists(site_ / "style.css"));
  }
  ScriptedMessageBoxes boxes({Answer::Yes});
  EXPECT_TRUE(LockPageFile("Test", backup_, page_, "pw"));
  EXPECT_EQ(ReadFile(backup_), kPage);
}

// Requests that must be refused before anything on disk changes: bad
// arguments, and every way in which the backup or the page would be replaced
// by something else or could not be handled.
TEST_F(LockPageTest, RefusedRequestsTouchNothing) {
  std::string link = site_ / "link.html";
  std::string hard = site_ / "hard.html";
  std::string fifo = site_ / "fifo.html";
  // These are ASSERTs because the cases below would prove nothing without the links. Both names
  // lead to the page's own file, so comparing path strings would not reveal that such a backup is
  // the page.
  ASSERT_EQ(::symlink(page_.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(page_.c_str(), hard.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(site_ / "folder.html");
  fs::create_directories(site_ / "scripts");
  // These two files carry names that the template also uses, with different content, so a template
  // copied too early shows up as changed text.
  WriteFile(site_ / "style.css", "the site's own style");
  WriteFile(site_ / "scripts/show.js", "the site's own script");
  const std::string itself = "\nChoose another backup file.";
  // The template file is named by its path inside the template, such as scripts/show.js, while the
  // backup appears exactly as the caller spelled it.
  auto replacedBy = [&](const std::string& backup, const std::string& name) {
    return "Backup file " + backup + " would be replaced by the file " + name +
           " of the template \"Test\".\nChoose another backup file.";
  };
  struct Case {
    const char* name;
    // The password cases separate two refusals. The bytes C2 85 are well-formed UTF-8 for the
    // control character U+0085, so the complaint is about control characters. A lone E9, a C3 with
    // nothing after it, and C0 AF, an overlong form of "/", are not UTF-8 at all.
    std::string templateName, backup, page, password, message;
  } cases[] = {
      {"empty password", "Test", backup_, page_, "", "The password is empty. Type a password to lock the page."},
      {"password with a line break", "Test", backup_, page_, "two\nlines",
       "The password holds a line break or another control character, so no browser can type it."},
      {"password with a tab", "Test", backup_, page_, "a\tb",
       "The password holds a line break or another control character, so no browser can type it."},
      {"password with a C1 control", "Test", backup_, page_, "a\xc2\x85",
       "The password holds a line break or another control character, so no browser can type it."},
      {"password of Latin-1 bytes", "Test", backup_, page_, "caf\xe9",
       "The password is not UTF-8 text, so no browser can type it."},
      {"password cut in a character", "Test", backup_, page_, "caf\xc3",
       "The password is not UTF-8 text, so no browser can type it."},
      {"overlong form", "Test", backup_, page_, "\xc0\xaf", "The password is not UTF-8 text, so no browser can type it."},
      {"backup is the page", "Test", page_, page_, "pw", "Backup file " + page_ + " is the page itself." + itself},
      {"another spelling", "Test", site_ / "./index.html", page_, "pw",
       "Backup file " + (site_ / "./index.html") + " is the page itself." + itself},
      {"symbolic link", "Test", link, page_, "pw", "Backup file " + link + " is the page itself." + itself},
      {"hard link", "Test", hard, page_, "pw", "Backup file " + hard + " is the page itself." + itself},
      {"parent folder", "..", backup_, page_, "pw", "Unknown template \"..\"."},
      {"separator", "../Templates/Test", backup_, page_, "pw", "Unknown template \"../Templates/Test\"."},
      {"templates folder itself", ".", backup_, page_, "pw", "Unknown template \".\"."},
      {"empty template name", "", backup_, page_, "pw", "Unknown template \"\"."},
      // The template's files are copied over whatever has their names.
      {"backup named as a template file", "Test", site_ / "style.css", page_, "pw",
       replacedBy(site_ / "style.css", "style.css")},
      {"backup named as a hidden template file", "Test", site_ / ".settings", page_, "pw",
       replacedBy(site_ / ".settings", ".settings")},
      {"backup in a template subfolder", "Test", site_ / "scripts/show.js", page_, "pw",
       replacedBy(site_ / "scripts/show.js", "scripts/show.js")},
      {"backup spelled another way", "Test", site_ / "scripts/../style.css", page_, "pw",
       replacedBy(site_ / "scripts/../style.css", "style.css")},
      {"backup named as a template folder", "Test", site_ / "scripts", page_, "pw",
       replacedBy(site_ / "scripts", "scripts")},
      {"page named as a template file", "Test", backup_, site_ / "style.css", "pw",
       "Page " + (site_ / "style.css") + " has the name of the file style.css of the template \"Test\".\n"
       "Rename the page or choose another template."},
      // Special files are neither opened in a way that blocks nor replaced.
      {"backup is a FIFO", "Test", fifo, page_, "pw", "Backup file " + fifo + " is not an ordinary file." + itself},
      {"backup is a folder", "Test", site_ / "folder.html", page_, "pw",
       "Backup file " + (site_ / "folder.html") + " is not an ordinary file." + itself},
      {"page is a FIFO", "Test", backup_, fifo, "pw", "Page " + fifo + " is not an ordinary file."},
      {"page is a folder", "Test", backup_, site_ / "folder.html", "pw",
       "Page " + (site_ / "folder.html") + " is not an ordinary file."},
  };
  // Taken once after all the setup, so every case is held to the same listing and a file left
  // behind by one case also fails those after it.
  const std::vector<std::string> names = ListNames(site_.path());
  for (const Case& c : cases) {
    // A Yes is ready, so no refusal can come from a declined question. As the texts must equal the
    // single expected message, a question about an existing backup would be noticed too.
    ScriptedMessageBoxes boxes({Answer::Yes});
    EXPECT_FALSE(LockPageFile(c.templateName, c.backup, c.page, c.password)) << c.name;
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{c.message}) << c.name;
    EXPECT_EQ(ReadFile(page_), kPage) << c.name;
    EXPECT_EQ(ReadFile(site_ / "style.css"), "the site's own style") << c.name;
    EXPECT_EQ(ReadFile(site_ / "scripts/show.js"), "the site's own script") << c.name;
    EXPECT_EQ(ListNames(site_.path()), names) << c.name;
    // The FIFO is examined with lstat because opening it for reading would block while nobody
    // writes to it.
    struct stat st;
    EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << c.name;
  }
}

// The folder for the backup does not exist, so the copy fails with the system's own reason as the
// last line of the message. The page is then the only file in the site, as nothing is installed
// without a backup.
TEST_F(LockPageTest, AFailedBackupCopyLeavesThePageAlone) {
  std::string backup = site_ / "no-such-folder/backup.html";
  ScriptedMessageBoxes boxes;
  EXPECT_FALSE(LockPageFile("Test", backup, page_, "pw"));
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Cannot copy file " + page_ + "\n to backup file " + backup +
                                                    "\nNo such file or directory"});
  EXPECT_EQ(ReadFile(page_), kPage);
  EXPECT_EQ(ListNames(site_.path()), std::vector<std::string>{"index.html"});
}

// A template that no decoder could read is refused before the page is
// touched: no backup, no template files, the page as it was.
TEST_F(LockPageTest, WrongTemplatesAreRefusedBeforeAnythingIsWritten) {
  // The cases fix the limits of a usable template. A begin marker at offset 29999, one "(" and
  // 29998 spaces, is accepted and one at 30000 is refused. The case with a zero byte passes its
  // length, 1+12+2+1+10+2 = 28, because the string would otherwise end at that byte.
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
      {"saved with LF line ends", "show(\n//Page Begin\n'00');\n//Page End\n", false},
      {"a zero byte before the end", std::string("(//Page Begin\r\n\0//Page End\r\n", 28), false},
      {"declares the format it reads", "<meta name=\"sealdex-format\" content=\"rot13\">\n(//Page Begin\r\n//Page End\r\n",
       false},
      {"declaration after the marker is script text", "(//Page Begin\r\n//Page End\r\n<meta name=\"sealdex-format\" content=\"x\">",
       true},
  };
  for (const Case& c : cases) {
    fs::create_directories(base::TemplatesDir + "Odd");
    WriteFile(base::TemplatesDir + "Odd/index.html", c.index);
    // A second file in the template, which must not turn up in the site when the template is
    // refused.
    WriteFile(base::TemplatesDir + "Odd/odd.js", "script");
    // A case that locks leaves a locked page, a backup and odd.js behind. Without this reset the
    // next case could be stopped by one of those instead of by its template.
    WriteFile(page_, kPage);
    fs::remove(backup_);
    fs::remove(site_ / "odd.js");
    ScriptedMessageBoxes boxes;
    EXPECT_EQ(LockPageFile("Odd", backup_, page_, "pw"), c.locks) << c.name;
    if (c.locks) {
      EXPECT_EQ(Unlock(ReadFile(page_), "pw"), kPage) << c.name;
    } else {
      EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Wrong Template."}) << c.name;
      EXPECT_EQ(ReadFile(page_), kPage) << c.name;
      EXPECT_EQ(ListNames(site_.path()), std::vector<std::string>{"index.html"}) << c.name;
    }
  }
}

// There is no template folder "Nowhere", so the page itself has to serve as the template. The
// plain kPage has no markers and is refused before a backup is made.
TEST_F(LockPageTest, WithoutATemplatePageThePageMustHoldTheMarkers) {
  {
    ScriptedMessageBoxes boxes;
    EXPECT_FALSE(LockPageFile("Nowhere", backup_, page_, "pw"));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Wrong Template."});
    EXPECT_EQ(ReadFile(page_), kPage);
    EXPECT_FALSE(Exists(backup_));
  }
  // The page plays both parts: its text outside the markers frames the payload, and the payload
  // holds the whole page, markers included.
  const std::string own = "<script>show(\r\n//Page Begin\r\n//Page End\r\n)</script>";
  WriteFile(page_, own);
  ScriptedMessageBoxes boxes;
  ASSERT_TRUE(LockPageFile("Nowhere", backup_, page_, "pw"));
  EXPECT_EQ(Unlock(ReadFile(page_), "pw"), own);
  EXPECT_EQ(ReadFile(backup_), own);
}

TEST_F(LockPageTest, PagesWithStoredZeroBytesAreLockedWhole) {
  // The length is given because the text starts with a zero byte: 1+16+2+22+1 = 42, which counts
  // the last written zero but not the terminator of the literal.
  std::string bytes("\0starts with zero\0\0 and goes on past them\0", 42);
  // Adds 300 bytes with a zero at every seventh place, so that zeros also fall far into the page
  // and not just near its start.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i % 7 == 0 ? 0 : 'a' + i % 26);
  WriteFile(page_, bytes);
  ScriptedMessageBoxes boxes;
  ASSERT_TRUE(LockPageFile("Test", backup_, page_, "pw"));
  EXPECT_EQ(Unlock(ReadFile(page_), "pw"), bytes);
}

// Permission bits, owner and group: a web server that could read the page
// can read the locked page. Run as root, the page belongs to another user
// first, as pages in a web server's folder do.
TEST_F(LockPageTest, ThePagesPermissionsAndOwnerAreKept) {
  // Only root may give a file to another user. For anyone else the test still checks that the
  // owner and group stay what they were.
  const bool root = ::geteuid() == 0;
  for (mode_t mode : {0600, 0640, 0444}) {
    WriteFile(page_, kPage);
    // Set after writing, so that the umask has no say in the mode. The mode 0444 covers a page
    // that its owner cannot open for writing.
    ASSERT_EQ(::chmod(page_.c_str(), mode), 0);
    if (root) {
      ASSERT_EQ(::chown(page_.c_str(), 65534, 65534), 0);
    }
    // Recorded after chown, so it holds the owner that the locked page must end up with.
    struct stat before;
    ASSERT_EQ(::stat(page_.c_str(), &before), 0);
    fs::remove(backup_);
    ScriptedMessageBoxes boxes;
    ASSERT_TRUE(LockPageFile("Test", backup_, page_, "pw")) << std::oct << mode;
    // The backup is checked as well: it holds the plain page, so wider permissions on it would
    // show the content to users who could not read the page.
    for (const std::string& path : {page_, backup_}) {
      struct stat st;
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
      // bits.
      EXPECT_EQ(st.st_mode & 07777, mode) << path;
      EXPECT_EQ(st.st_uid, before.st_uid) << path;
      EXPECT_EQ(st.st_gid, before.st_gid) << path;
    }
    ::chmod(page_.c_str(), 0644);
  }
}

// A page reached through a link is locked where it lies; the link stays, so
// that no name serves the plain page any more.
TEST_F(LockPageTest, ALinkedPageIsLockedInPlace) {
  fs::create_directories(site_ / "real");
  std::string real = site_ / "real/page.html";
  WriteFile(real, kPage);
  std::string link = site_ / "page.html";
  // The link's text is relative and is resolved from the folder of the link. It is compared below,
  // so rewriting the link to an absolute path would fail the test.
  ASSERT_EQ(::symlink("real/page.html", link.c_str()), 0);
  ScriptedMessageBoxes boxes;
  ASSERT_TRUE(LockPageFile("Test", site_ / "page_original.html", link, "pw"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "real/page.html");
  EXPECT_EQ(Unlock(ReadFile(real), "pw"), kPage);
  EXPECT_EQ(ReadFile(site_ / "page_original.html"), kPage);
  EXPECT_TRUE(Exists(site_ / "style.css")) << "the template's files go where the page is served";
}

// Another program at work on the same files, played at fixed moments of the
// lock rather than by timing.
TEST_F(LockPageTest, TwoLocksOfOnePageCannotBothGoOn) {
  // Starts as true, so the test also fails if the hook never ran.
  bool second = true;
  std::vector<std::string> secondTexts;
  // The second lock runs inside the first, at the moment the first holds the page, which makes the
  // order certain without threads. It also means that a page held by one call must be refused to
  // another call in the same process.
  SetLockStepHook([&](LockStep step) {
    if (step != LockStep::PageHeld) return;
    SetLockStepHook({});
    ScriptedMessageBoxes boxes;
    // A different password and backup, so that the checks at the end can tell whose lock took
    // effect.
    second = LockPageFile("Test", site_ / "other_backup.html", page_, "other");
    secondTexts = boxes.texts();
  });
  ScriptedMessageBoxes boxes;
  ASSERT_TRUE(LockPageFile("Test", backup_, page_, "pw"));
  EXPECT_FALSE(second);
  EXPECT_EQ(secondTexts, std::vector<std::string>{"Page " + page_ +
                                                  " is being locked by another program.\nTry again when it has finished."});
  EXPECT_FALSE(Exists(site_ / "other_backup.html"));
  EXPECT_EQ(Unlock(ReadFile(page_), "pw"), kPage);
}

// A hard link is another name of the page's file; the locked page takes one
// name only, so the user is told that the others still hold the plain page.
TEST_F(LockPageTest, APageWithOtherNamesIsLockedWithAWarning) {
  // Made before the lock, which brings the page's file to two names, hence "1 other name(s)" in
  // the message.
  const std::string other = site_ / "copy.html";
  ASSERT_EQ(::link(page_.c_str(), other.c_str()), 0);
  ScriptedMessageBoxes boxes;
  ASSERT_TRUE(LockPageFile("Test", backup_, page_, "pw"));
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Page " + page_ +
                                                    " has 1 other name(s) (hard links), which the lock leaves as "
                                                    "they are: they still hold the plain page."});
  EXPECT_EQ(Unlock(ReadFile(page_), "pw"), kPage);
  EXPECT_EQ(ReadFile(other), kPage);
}

// The same command run twice, a second Create, or a second lock that waited
// for the first: the locked page is not locked again, and its backup keeps
// the page, even when the user would let the backup be replaced.
TEST_F(LockPageTest, ALockedPageIsNotLockedAgain) {
  fs::copy(SourceDir() + "/templates/Strong Password", base::TemplatesDir + "Strong Password", fs::copy_options::recursive);
  // Both templates have to make a locked page that the next lock recognises as one.
  for (const std::string templateName : {"Test", "Strong Password"}) {
    WriteFile(page_, kPage);
    fs::remove(backup_);
    ScriptedMessageBoxes first;
    ASSERT_TRUE(LockPageFile(templateName, backup_, page_, "a long enough password")) << templateName;
    const std::string locked = ReadFile(page_);
    // Yes would allow the backup to be replaced. The one expected text shows that the question is
    // not even reached; a replaced backup would hold the locked page, and the plain one would be
    // lost.
    ScriptedMessageBoxes boxes({Answer::Yes});
    EXPECT_FALSE(LockPageFile(templateName, backup_, page_, "a long enough password")) << templateName;
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{
                                 "Page " + page_ +
                                 " is locked already.\nTo change its password or template, unlock it first "
                                 "(sealdex --unlock), or put its backup back in its place and lock that."});
    EXPECT_EQ(ReadFile(page_), locked) << templateName;
    EXPECT_EQ(ReadFile(backup_), kPage) << templateName;
  }
}

TEST_F(LockPageTest, ABackupThatAppearsAfterTheQuestionIsKept) {
  // No backup exists when the lock starts, so no question is asked. The file is created once that
  // has been decided, and the lock has to notice it when it comes to write its own backup.
  SetLockStepHook([&](LockStep step) {
    if (step == LockStep::BackupSettled) WriteFile(backup_, "another program's file");
  });
  ScriptedMessageBoxes boxes;
  EXPECT_FALSE(LockPageFile("Test", backup_, page_, "pw"));
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Backup file " + backup_ +
                                                    " appeared while the page was being locked.\nIt has been kept; "
                                                    "choose another backup file."});
  EXPECT_EQ(ReadFile(backup_), "another program's file");
  EXPECT_EQ(ReadFile(page_), kPage);
}

TEST_F(LockPageTest, APageChangedDuringTheLockKeepsTheNewContent) {
  struct Case {
    const char* name;
    // The two edits differ in kind: appending changes the file that the lock has already looked
    // at, while the rename puts a different file under the page's name. The lock has to notice
    // both.
    std::function<void()> change;
    std::string content;
  } cases[] = {
      {"appended to", [&] { std::ofstream(page_, std::ios::app) << "<p>more</p>"; }, kPage + std::string("<p>more</p>")},
      {"replaced", [&] {
         WriteFile(site_ / "new.html", "new page");
         fs::rename(site_ / "new.html", page_);
       }, "new page"},
  };
  // Before the last look at the page, and after it, just before the rename:
  // an edit saved in that last moment is found once the name is taken.
  for (LockStep when : {LockStep::BeforeRename, LockStep::Renaming}) {
    for (const Case& c : cases) {
      const std::string where = std::string(c.name) + (when == LockStep::Renaming ? " at the rename" : "");
      // Each pass starts from the plain page without a backup, otherwise the question about
      // replacing the backup would add a box to the expected one.
      WriteFile(page_, kPage);
      fs::remove(backup_);
      SetLockStepHook([&](LockStep step) {
        if (step == when) c.change();
      });
      ScriptedMessageBoxes boxes;
      EXPECT_FALSE(LockPageFile("Test", backup_, page_, "pw")) << where;
      // Cleared inside the loop because the hook refers to this pass's case, and so that the edit
      // does not happen a second time.
      SetLockStepHook({});
      EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Page " + page_ +
                                                        " was changed by another program while it was being locked.\n"
                                                        "Its new content has been kept; lock it again."})
          << where;
      EXPECT_EQ(ReadFile(page_), c.content) << where;
      // The backup and the template's files stay after this failure, but nothing else may: no
      // working file of the lock and no new.html.
      EXPECT_EQ(ListNames(site_.path()), With(kInstalled, {"index.html", "index_original.html"})) << where;
    }
  }
  // A text page keeps its name until its locked page stands checked: an edit
  // saved as that name goes is kept, and the locked page taken away.
  const std::string text = site_ / "notes.txt";
  struct TextCase {
    const char* name;
    std::function<void()> change;
    std::string content;
  } textCases[] = {
      {"appended to", [&] { std::ofstream(text, std::ios::app) << "more"; }, "notes\nmore"},
      {"replaced", [&] {
         WriteFile(site_ / "new.txt", "new notes");
         fs::rename(site_ / "new.txt", text);
       }, "new notes"},
  };
  // For a text page the locked page has a name of its own, so undoing the lock means removing
  // notes.txt.html while notes.txt keeps the edited text.
  for (const TextCase& c : textCases) {
    WriteFile(text, "notes\n");
    fs::remove(site_ / "notes_original.txt");
    SetLockStepHook([&](LockStep step) {
      if (step == LockStep::TextNameGoing) c.change();
    });
    ScriptedMessageBoxes boxes;
    EXPECT_FALSE(LockPageFile("Test", site_ / "notes_original.txt", text, "pw")) << c.name;
    SetLockStepHook({});
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Page " + text +
                                                      " was changed by another program while it was being locked.\n"
                                                      "Its new content has been kept; lock it again."})
        << c.name;
    EXPECT_EQ(ReadFile(text), c.content) << c.name;
    EXPECT_FALSE(Exists(text + ".html")) << c.name;
  }
}

// Calls the installation alone, without a lock around it. It replaces files of the same name,
// carries on after a failed copy, and writes the template's index.html over the page that was
// named.
TEST_F(LockPageTest, InstallTemplateReplacesFilesAndReportsEachFailedCopy) {
  WriteFile(site_ / "style.css", "the site's own style");
  // Three names that differ only in case must stay three files: the template's INDEX.html is
  // copied like any other file, and the site's Index.html is left as it was. This needs a file
  // system that tells case apart.
  WriteFile(site_ / "Index.html", "differs in case only");
  WriteFile(base::TemplatesDir + "Test/INDEX.html", "not the page");
  // A folder where a template file should go makes that one copy fail.
  fs::create_directories(site_ / ".settings");
  ScriptedMessageBoxes boxes;
  InstallTemplate(base::TemplatesDir + "Test/", page_);
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Cannot copy file " + base::TemplatesDir + "Test/.settings\nto directory " +
                                                    site_.path() + "\nIs a directory"});
  EXPECT_EQ(ReadFile(site_ / "style.css"), Template("style.css"));
  EXPECT_EQ(ReadFile(site_ / "Index.html"), "differs in case only");
  EXPECT_EQ(ReadFile(site_ / "INDEX.html"), "not the page");
  EXPECT_EQ(ReadFile(page_), Template("index.html"));
  EXPECT_EQ(ReadFile(site_ / "scripts/show.js"), Template("scripts/show.js"));
}

// Once the locked page has the page's name, the lock checks it again: a
// strong page must open to the backup, and a page read back as it was
// written must still be the file written. A page that another program
// replaced under the lock's feet (here by a copy with one character of its
// payload changed) is undone: the page's own name holds the page again.
TEST_F(LockPageTest, ALockedPageThatDoesNotReadBackIsUndone) {
  fs::copy(SourceDir() + "/templates/Strong Password", base::TemplatesDir + "Strong Password", fs::copy_options::recursive);
  std::string large;
  for (unsigned row = 0; large.size() < (size_t{3} << 20); ++row)
    large += "<tr><td>" + std::to_string(row * 7919 % 100003) + "</td><td>quarterly ledger</td></tr>\n";
  struct Case {
    const char* templateName;
    const char* name;
    std::string content;
  } cases[] = {{"Test", "index.html", kPage},
               {"Test", "notes.txt", kPage},
               {"Strong Password", "strong.html", kPage},
               {"Test", "large.html", large}};
  for (const Case& c : cases) {
    const std::string page = site_ / c.name, backup = site_ / (std::string(c.name) + ".bak");
    const std::string locked = LockedPagePath(page);
    WriteFile(page, c.content);
    int checks = 0;
    SetLockStepHook([&](LockStep step) {
      if (step != LockStep::LockedPageInPlace) return;
      ++checks;
      std::string text = ReadFile(locked);
      const size_t start = text.find("//Page Begin\r\n") + 14, end = text.find("//Page End");
      ASSERT_LT(start, end);
      size_t at = (start + end) / 2;
      while (!std::isalnum(static_cast<unsigned char>(text[at]))) ++at;
      text[at] = std::isdigit(static_cast<unsigned char>(text[at])) ? (text[at] == '0' ? '1' : '0')
                                                                    : (text[at] == 'A' ? 'B' : 'A');
      WriteFile(locked + ".new", text);
      fs::rename(locked + ".new", locked);
    });
    ScriptedMessageBoxes boxes;
    EXPECT_FALSE(LockPageFile(c.templateName, backup, page, "a long enough password")) << c.name;
    SetLockStepHook({});
    EXPECT_EQ(checks, 1) << c.name;
    ASSERT_EQ(boxes.texts().size(), 1u) << c.name;
    const std::string said = boxes.texts()[0];
    EXPECT_NE(said.find("\nThe lock was undone: page " + page + " holds its original again."), std::string::npos)
        << said;
    EXPECT_TRUE(ReadFile(page) == c.content) << c.name;
    if (locked != page) {
      EXPECT_FALSE(Exists(locked)) << c.name;
    }
    EXPECT_TRUE(ReadFile(backup) == c.content) << c.name;
  }
  // Without the change, the same locks pass their check.
  for (const Case& c : cases) {
    const std::string page = site_ / c.name;
    WriteFile(page, c.content);
    ScriptedMessageBoxes boxes({Answer::Yes});
    EXPECT_TRUE(LockPageFile(c.templateName, site_ / (std::string(c.name) + ".bak"), page, "a long enough password"))
        << c.name << ": " << ::testing::PrintToString(boxes.texts());
    std::string original, error;
    EXPECT_TRUE(UnlockPage(LockedPagePath(page), "a long enough password", original, error)) << error;
    EXPECT_TRUE(original == c.content) << c.name;
  }
}

}  // namespace

}  // namespace lock
