/*
 * Runs the built program with the strong template and checks the locked pages from outside, by
 * opening their payload with the lock library and reading fields of its header. Run executes a
 * command in the site folder and keeps its output; OpenPayload shows what a password reveals, and
 * HeaderOf gives the bytes that tell whether pages belong to one site. The tests go from single
 * pages through password files to relocking, and within a test the later commands work on pages
 * and backups that earlier ones left, so their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "lock/StrongPayload.h"
#include "lock/Unlock.h"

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

// This is both the folder name under templates and the template argument; its blank also shows
// that a name of two words arrives as one argument.
const char kStrong[] = "Strong Password";
const char kPassword[] = "correct horse battery";
// Two-byte UTF-8, both kinds of quotes, a backslash and an ampersand are here because a page
// carried inside script text could lose or alter them; the tests expect the same bytes back.
const char kHtmlPage[] = "<html><body><p>Caf\xc3\xa9 'menu' \\ \"A\" & B</p></body></html>\n";
const char kTextPage[] = "first line\nsecond <line> & 'quotes'\n";

// The built sealdex in a folder of its own, with the shipped strong template
// and the test template beside it.
class StrongCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(BuildDir() + "/sealdex", app_ / "sealdex");
    fs::copy(SourceDir() + "/tests/fixtures/Templates", app_ / "Templates", fs::copy_options::recursive);
    // The strong template comes from the shipped templates, not from the fixtures, so these tests
    // also cover the template that users get.
    fs::copy(SourceDir() + "/templates/" + kStrong, (app_ / "Templates") + "/" + kStrong, fs::copy_options::recursive);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env_.Set(name, nullptr);
  }

  // The arguments are taken by value because the program's path is put in front of them. Paths in
  // the tests are relative to the site folder, and the previous folder is restored after the run.
  int Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), app_ / "sealdex");
    std::error_code ec;
    fs::path previous = fs::current_path();
    fs::current_path(site_.path());
    int code = RunProgram(args, input, output_);
    fs::current_path(previous, ec);
    return code;
  }

  // The text between the markers of a locked page, opened with the strong
  // format's own reader.
  static std::string OpenPayload(const std::string& lockedPage, const std::string& password) {
    // The marker with its CR LF is 14 characters long, hence the 14 below: the payload starts
    // right after it and ends where the closing marker begins.
    const size_t begin = lockedPage.find("//Page Begin\r\n"), end = lockedPage.find("//Page End");
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value.
    // Without this return, a missing marker would send npos into the substr arithmetic.
    if (begin == std::string::npos || end == std::string::npos) return {};
    std::string page, error;
    EXPECT_TRUE(lock::OpenStrongPayload(std::string_view(lockedPage).substr(begin + 14, end - begin - 14), password, page,
                                  error))
        << error;
    return page;
  }

  ScopedEnv env_;
  TempDir app_, site_;
  std::string output_;
};

TEST_F(StrongCommandsTest, BatchLocksHtmlAndTextPagesThatUnlockAndVerify) {
  WriteFile(site_ / "page.html", kHtmlPage);
  WriteFile(site_ / "notes.txt", kTextPage);
  ASSERT_EQ(Run({kStrong, "page.html", "page.bak", kPassword}), 0) << output_;
  EXPECT_EQ(output_, "");
  ASSERT_EQ(Run({kStrong, "notes.txt", "notes.bak", kPassword}), 0) << output_;
  EXPECT_EQ(output_, "");
  // A text page is locked into a new file with .html added to its name, and the original name
  // disappears; the text itself stays in notes.bak.
  EXPECT_FALSE(Exists(site_ / "notes.txt"));

  const std::string lockedHtml = ReadFile(site_ / "page.html"), lockedText = ReadFile(site_ / "notes.txt.html");
  for (const std::string* locked : {&lockedHtml, &lockedText}) {
    EXPECT_NE(locked->find("<meta name=\"sealdex-format\" content=\"strong-2\">"), std::string::npos);
    EXPECT_EQ(locked->find("menu"), std::string::npos) << "the page's text shows through";
  }
  // The site lock and the unlock recognise a filled strong page without the password.
  EXPECT_TRUE(lock::IsLockedPage(site_ / "page.html"));
  EXPECT_TRUE(lock::IsLockedPage(site_ / "notes.txt.html"));
  EXPECT_EQ(OpenPayload(lockedHtml, kPassword), kHtmlPage);
  // A text page is sealed inside a small HTML wrapper that begins with a blank. Unlocking has to
  // take exactly this wrapper off again to return the original bytes.
  EXPECT_EQ(OpenPayload(lockedText, kPassword), std::string(" <html><body><pre>") + kTextPage + "</pre></body></html>");

  // The way back: the original bytes, and for a text page the text alone.
  EXPECT_EQ(Run({"--unlock", "page.html", "page.out", kPassword}), 0) << output_;
  EXPECT_EQ(ReadFile(site_ / "page.out"), kHtmlPage);
  EXPECT_EQ(Run({"--unlock", "notes.txt.html", "notes.out", kPassword}), 0) << output_;
  EXPECT_EQ(ReadFile(site_ / "notes.out"), kTextPage);
  // The right password with one more character must fail like any other wrong one, and before an
  // output file appears.
  EXPECT_EQ(Run({"--unlock", "page.html", "wrong.out", "correct horse battery!"}), 1);
  EXPECT_NE(output_.find("Wrong password."), std::string::npos) << output_;
  EXPECT_FALSE(Exists(site_ / "wrong.out"));

  // The check of a lock: its own original passes, anything else fails.
  EXPECT_EQ(Run({"--verify", "page.html", "page.bak", kPassword}), 0) << output_;
  EXPECT_EQ(Run({"--verify", "notes.txt.html", "notes.bak", kPassword}), 0) << output_;
  // The original is a complete prefix of this file, so the comparison has to notice the extra byte
  // at the end and not stop at the shorter length.
  WriteFile(site_ / "other.html", std::string(kHtmlPage) + "x");
  EXPECT_EQ(Run({"--verify", "page.html", "other.html", kPassword}), 1);
  EXPECT_NE(output_.find("does not open to"), std::string::npos) << output_;
}

// The cases sit on both sides of the limit: 11 characters warn, 12 do not. The accented password
// has 22 bytes, so a count of bytes would wrongly let it pass without a warning.
TEST_F(StrongCommandsTest, AShortPasswordIsWarnedAboutAndTheLockGoesOn) {
  const std::string warning = std::string(lock::kWeakStrongPasswordWarning) + "\n";
  struct Case {
    const char* name;
    std::string templateName, password;
    bool warns;
  } cases[] = {
      {"11 characters", kStrong, "abcdefghijk", true},
      {"12 characters", kStrong, "abcdefghijkl", false},
      // Characters, not bytes: 11 two-byte letters are still 11.
      {"11 accented letters", kStrong, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true},
      {"a template of the other format", "Test", "pw", false},
  };
  for (const Case& c : cases) {
    // A leftover backup would bring up the replace question, which ends as No without input, and
    // the page is still locked from the case before; both are reset for each case.
    fs::remove(site_ / "page.bak");
    WriteFile(site_ / "page.html", kHtmlPage);
    ASSERT_EQ(Run({c.templateName, "page.html", "page.bak", c.password}), 0) << c.name << ": " << output_;
    // The warning is the whole output and the code is still 0, so a weak password does not stop
    // the lock.
    EXPECT_EQ(output_, c.warns ? warning : "") << c.name;
    std::string page = ReadFile(site_ / "page.html");
    if (c.templateName == kStrong) {
      EXPECT_EQ(OpenPayload(page, c.password), kHtmlPage) << c.name;
    }
    EXPECT_EQ(ReadFile(site_ / "page.bak"), kHtmlPage) << c.name;
  }
}

// The header of a locked page's payload: salt at 20 and identity at 36,
// 16 bytes each.
std::string HeaderOf(const std::string& lockedPage) {
  // The 15 is the 14 characters of the marker line plus the opening quote, so begin is the first
  // Base64 character. The text up to the next quote is decoded, and that first piece is long
  // enough to hold the header fields read by the tests.
  const size_t begin = lockedPage.find("//Page Begin\r\n'") + 15;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(lock::DecodeBase64(std::string_view(lockedPage).substr(begin, lockedPage.find('\'', begin) - begin), bytes));
  // A string built from the byte range keeps zero bytes, so substr and == work on binary fields.
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(StrongCommandsTest, PasswordFilesGiveSeveralPasswordsToEveryCommand) {
  fs::create_directories(site_ / "site/sub");
  WriteFile(site_ / "site/a.html", "<p>a</p>");
  WriteFile(site_ / "site/sub/b.html", "<p>b</p>");
  // CR LF and LF, empty lines left out, a password with blanks kept whole.
  WriteFile(site_ / "pw.txt", "first pass phrase\r\n\r\n second with blanks \nthird\xc3\xa9 pass phrase\n\n");
  // The file gives three passwords, so the command line has no password argument after the backup
  // folder.
  ASSERT_EQ(Run({"--password-file", "pw.txt", "--site", kStrong, "site", "backups"}), 0) << output_;
  for (const char* password : {"first pass phrase", " second with blanks ", "third\xc3\xa9 pass phrase"}) {
    EXPECT_EQ(OpenPayload(ReadFile(site_ / "site/a.html"), password), "<p>a</p>") << password;
    EXPECT_EQ(OpenPayload(ReadFile(site_ / "site/sub/b.html"), password), "<p>b</p>") << password;
  }
  // One site: both pages share salt and identity.
  const std::string a = HeaderOf(ReadFile(site_ / "site/a.html"));
  EXPECT_EQ(a.substr(0, 8), "strong-2");
  // Byte 75 holds the number of passwords. The cast avoids a signed char in the comparison.
  EXPECT_EQ(static_cast<uint8_t>(a[75]), 3u);
  // The 32 bytes from 20 cover the salt at 20 to 35 and the identity at 36 to 51 in one
  // comparison.
  EXPECT_EQ(a.substr(20, 32), HeaderOf(ReadFile(site_ / "site/sub/b.html")).substr(20, 32));

  // Standard input: --unlock and --verify take whichever password opens.
  EXPECT_EQ(Run({"--password-file", "-", "--unlock", "site/a.html", "a.out"}, "wrong one\nthird\xc3\xa9 pass phrase\n"), 0)
      << output_;
  EXPECT_EQ(ReadFile(site_ / "a.out"), "<p>a</p>");
  // The CR belongs to the line end and is dropped, while the blanks around the password are part
  // of it and must remain.
  EXPECT_EQ(Run({"--password-file", "-", "--verify", "site/sub/b.html", "backups/sub/b.html"}, " second with blanks \r\n"),
            0)
      << output_;
  EXPECT_EQ(Run({"--password-file", "-", "--unlock", "site/a.html", "none.out"}, "wrong one\nwrong two\n"), 1);
  EXPECT_NE(output_.find("None of the 2 passwords opens"), std::string::npos) << output_;

  // A page added later and locked by another run with the same passwords
  // joins the site; other passwords make another site.
  WriteFile(site_ / "site/c.html", "<p>c</p>");
  // a.html and b.html are locked already and are skipped, so the new setting reaches c.html alone.
  // Its salt and identity can match theirs only because the run takes them over from the pages it
  // finds.
  ASSERT_EQ(Run({"--password-file", "pw.txt", "--remember-days", "0", "--site", kStrong, "site", "backups"}), 0)
      << output_;
  const std::string c = HeaderOf(ReadFile(site_ / "site/c.html"));
  EXPECT_EQ(c.substr(20, 32), a.substr(20, 32));
  EXPECT_EQ(c.substr(52, 4), std::string(4, '\0'));  // remember until Forget
  // The four bytes hold a number with the high byte first: 0x1e is 30. The length has to be given,
  // since a plain C string would end at the first zero byte.
  EXPECT_EQ(a.substr(52, 4), std::string("\0\0\0\x1e", 4));  // 30 days by default
  fs::create_directories(site_ / "other");
  WriteFile(site_ / "other/d.html", "<p>d</p>");
  // A page locked with other passwords lies next to the new one, so the next run has an identity
  // at hand that it must not take over.
  fs::copy_file(site_ / "site/a.html", site_ / "other/a.html");
  ASSERT_EQ(Run({"--site", kStrong, "other", "backups-other", "a different pass phrase"}), 0) << output_;
  EXPECT_NE(HeaderOf(ReadFile(site_ / "other/d.html")).substr(36, 16), a.substr(36, 16));

  // The four-argument lock with a file.
  WriteFile(site_ / "one.html", "<p>one</p>");
  // With a password file the batch lock takes three arguments, as the password is no longer one of
  // them.
  ASSERT_EQ(Run({"--password-file", "pw.txt", kStrong, "one.html", "one.bak"}), 0) << output_;
  EXPECT_EQ(OpenPayload(ReadFile(site_ / "one.html"), "third\xc3\xa9 pass phrase"), "<p>one</p>");
}

TEST_F(StrongCommandsTest, PasswordFileMistakesAndOlderTemplatesAreRefused) {
  WriteFile(site_ / "page.html", kHtmlPage);
  WriteFile(site_ / "two.txt", "one password\nanother password\n");
  // Both lines are empty once their line ends are removed, so the file can be read but yields no
  // password.
  WriteFile(site_ / "empty.txt", "\n\r\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {"an older template with two passwords", {"--password-file", "two.txt", "Test", "page.html", "page.bak"}, 1,
       "takes one password; 2 were given"},
      {"a file without a password", {"--password-file", "empty.txt", kStrong, "page.html", "page.bak"}, 1,
       "holds no password"},
      {"a missing file", {"--password-file", "missing.txt", kStrong, "page.html", "page.bak"}, 1,
       "Cannot read the password file missing.txt"},
      {"the password argument as well", {"--password-file", "two.txt", kStrong, "page.html", "page.bak", "pw"}, 2,
       ""},
      {"no value", {"--password-file"}, 2, "needs a value"},
      {"remember days not a number", {"--remember-days", "x", kStrong, "page.html", "page.bak", "pw"}, 2,
       "--remember-days takes a number"},
      {"remember days too many", {"--remember-days", "99999", kStrong, "page.html", "page.bak", "pw"}, 2,
       "--remember-days takes a number"},
  };
  // Mistakes in the command line itself end with 2, while a password file that cannot serve ends
  // with 1. The page is written once, before the loop, because no case may change it or leave a
  // backup.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), c.code) << c.name << ": " << output_;
    EXPECT_NE(output_.find(c.says), std::string::npos) << c.name << ": " << output_;
    EXPECT_EQ(ReadFile(site_ / "page.html"), kHtmlPage) << c.name;
    EXPECT_FALSE(Exists(site_ / "page.bak")) << c.name;
  }
}

TEST_F(StrongCommandsTest, RelockChangesTheSitesPasswordsAndLeavesPagesItCannotCheck) {
  fs::create_directories(site_ / "site");
  for (const char* name : {"a", "b", "c"}) WriteFile(site_ / ("site/" + std::string(name) + ".html"), std::string("<p>") + name);
  WriteFile(site_ / "site/plain.html", "<p>never locked</p>");
  WriteFile(site_ / "old.txt", "kept pass phrase\nwithdrawn pass phrase\n");
  WriteFile(site_ / "new.txt", "kept pass phrase\n");
  fs::copy_file(site_ / "site/plain.html", site_ / "plain.keep");
  // The page is moved out of the site while the others are locked and moved back afterwards;
  // otherwise the site lock would lock it too, and relock would have no plain page to refuse.
  fs::rename(site_ / "site/plain.html", site_ / "plain.tmp");
  ASSERT_EQ(Run({"--password-file", "old.txt", "--site", kStrong, "site", "backups"}), 0) << output_;
  fs::rename(site_ / "plain.tmp", site_ / "site/plain.html");
  const std::string oldA = ReadFile(site_ / "site/a.html");
  // b's backup no longer matches it; c's is gone.
  WriteFile(site_ / "backups/b.html", "<p>changed");
  fs::remove(site_ / "backups/c.html");
  const std::string oldB = ReadFile(site_ / "site/b.html"), oldC = ReadFile(site_ / "site/c.html");

  // No old passwords are given apart, yet a.html opens, because the kept phrase is in both lists.
  // The code is 1 since three pages fail: b, c and the plain one.
  EXPECT_EQ(Run({"--password-file", "new.txt", "--relock", kStrong, "site", "backups"}), 1) << output_;
  EXPECT_NE(output_.find("4 pages found: 1 locked, 0 skipped (locked already), 3 failed."), std::string::npos)
      << output_;
  EXPECT_NE(output_.find("b.html: it does not open to exactly its backup"), std::string::npos) << output_;
  EXPECT_NE(output_.find("c.html: its backup"), std::string::npos) << output_;
  EXPECT_NE(output_.find("plain.html: it is not a locked page"), std::string::npos) << output_;
  // A page that relock refuses keeps its bytes, so its old passwords go on opening it.
  EXPECT_EQ(ReadFile(site_ / "site/b.html"), oldB);
  EXPECT_EQ(ReadFile(site_ / "site/c.html"), oldC);
  EXPECT_EQ(ReadFile(site_ / "site/plain.html"), "<p>never locked</p>");

  // a: sealed again, new salt, same identity; the withdrawn password no
  // longer opens it, in the program as in any opener.
  const std::string newA = ReadFile(site_ / "site/a.html");
  // A relock differs here from adding a page to a site: the salt at 20 changes, while the identity
  // at 36 stays. The password count at 75 is now 1, after a lock with two.
  EXPECT_NE(HeaderOf(newA).substr(20, 16), HeaderOf(oldA).substr(20, 16));
  EXPECT_EQ(HeaderOf(newA).substr(36, 16), HeaderOf(oldA).substr(36, 16));
  EXPECT_EQ(static_cast<uint8_t>(HeaderOf(newA)[75]), 1u);
  EXPECT_EQ(Run({"--unlock", "site/a.html", "a.out", "withdrawn pass phrase"}), 1);
  EXPECT_NE(output_.find("Wrong password."), std::string::npos) << output_;
  EXPECT_EQ(Run({"--unlock", "site/a.html", "a.out", "kept pass phrase"}), 0) << output_;
  EXPECT_EQ(ReadFile(site_ / "a.out"), "<p>a");

  // All new passwords: the old ones are given apart.
  WriteFile(site_ / "fresh.txt", "a fresh pass phrase\n");
  // The fresh phrase is not among the passwords a.html was sealed with, so the page cannot be
  // opened for the check and stays as it was for the next command.
  EXPECT_EQ(Run({"--password-file", "fresh.txt", "--relock", kStrong, "site", "backups"}), 1) << output_;
  EXPECT_NE(output_.find("a.html: it does not open"), std::string::npos) << output_;
  // The page was last sealed with the phrase in new.txt, which now serves as the old password. The
  // code is still 1 because b, c and the plain page fail as before; "1 locked" stands for a.html.
  EXPECT_EQ(Run({"--password-file", "fresh.txt", "--old-password-file", "new.txt", "--relock", kStrong, "site",
                 "backups"}),
            1)
      << output_;
  EXPECT_NE(output_.find("1 locked"), std::string::npos) << output_;
  // The backup still matches after two relocks, so the page was sealed from its original content
  // each time.
  EXPECT_EQ(Run({"--verify", "site/a.html", "backups/a.html", "a fresh pass phrase"}), 0) << output_;

  // A template of the other format cannot relock.
  EXPECT_EQ(Run({"--relock", "Test", "site", "backups", "pw"}), 1);
  EXPECT_NE(output_.find("does not use the strong format"), std::string::npos) << output_;
}

}  // namespace

}  // namespace shell
