#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "lock/LegacyPayload.h"
#include "lock/LockPage.h"
#include "lock/Unlock.h"
#include "base/Paths.h"

namespace lock {

using platform::Answer;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::ScriptedMessageBoxes;
using testing_support::SourceDir;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

// A Yes for the one question a call may ask. (Built without a braced list:
// GCC 12 warns falsely about a deque made from one inside a loop.)
[[maybe_unused]] std::deque<Answer> OneYes() { return std::deque<Answer>(1, Answer::Yes); }

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

class UnlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::InitPathsFrom(app_ / "sealdex");
    fs::copy(SourceDir() + "/tests/fixtures/Templates", base::TemplatesDir, fs::copy_options::recursive);
  }

  // Locks `bytes` as the page `name` with the template and returns the
  // locked page's path (NAME.txt.html for a text page).
  std::string Lock(const std::string& name, const std::string& bytes, const std::string& password,
                   const std::string& templateName = "Test") {
    std::string page = site_ / name;
    WriteFile(page, bytes);
    fs::remove(backups_ / name);
    ScriptedMessageBoxes boxes;
    EXPECT_TRUE(LockPageFile(templateName, backups_ / name, page, password)) << name;
    EXPECT_TRUE(boxes.shown().empty()) << name;
    return name.size() > 4 && name.substr(name.size() - 4) == ".txt" ? page + ".html" : page;
  }

  // A template of our own making: `head` before the markers, nothing after.
  void MakeTemplate(const std::string& name, const std::string& head) {
    fs::create_directories(base::TemplatesDir + name);
    WriteFile(base::TemplatesDir + name + "/index.html", head + "show(\r\n//Page Begin\r\n//Page End\r\n</script>\n");
  }

  TempDir app_, site_, backups_;
};

TEST_F(UnlockTest, LockedPagesOpenToTheirOriginal) {
  std::string allValues;
  for (int v = 0; v < 256; ++v) allValues += static_cast<char>(v);
  struct Case {
    const char* name;
    std::string bytes, password;
  } cases[] = {
      {"empty.html", "", "pw"},
      {"hundred.html", std::string(100, 'x'), "pw"},
      {"hundred-and-one.html", std::string(101, 'x'), "pw"},
      {"every-value.html", allValues + allValues, "\xc3\xa9t\xc3\xa9"},
      {"zeros.html", std::string("a\0b\0\0c", 6), "k"},
      {"long-password.html", RandomBytes(5000, 1), std::string(300, 'q') + "Z"},
      {"text.txt", "1 < 2 & \"quoted\"\n", "pw"},
      {"empty-text.txt", "", "pw"},
  };
  for (const Case& c : cases) {
    std::string locked = Lock(c.name, c.bytes, c.password);
    ASSERT_TRUE(IsLockedPage(locked)) << c.name;
    std::string original, error;
    ASSERT_TRUE(UnlockPage(locked, c.password, original, error)) << c.name << ": " << error;
    EXPECT_EQ(original, c.bytes) << c.name;
    EXPECT_TRUE(VerifyLockedPage(locked, backups_ / c.name, c.password, error)) << c.name << ": " << error;
  }
}

// The payload is read in large pieces; a written form cut in two by the end
// of a piece must read as the one value it is. With a one-byte password a
// page of one repeated byte enciphers to "00" throughout, and two template
// heads one byte apart put the cut on either digit of a pair.
TEST_F(UnlockTest, WrittenFormsCutByTheReadingAreWhole) {
  const std::string password = "p";
  const std::string page(700 * 1024, static_cast<char>('p' ^ kPayloadMask));
  for (std::string head : {"<script>", "<script> "}) {
    MakeTemplate("Cut", head);
    std::string locked = Lock("cut.html", page, password, "Cut");
    std::string opened, error;
    ASSERT_TRUE(OpenLockedPage(locked, password, opened, error)) << error;
    EXPECT_TRUE(opened == page) << "head of " << head.size() << " bytes";
  }
  std::string mixed = RandomBytes(1536 * 1024, 7);
  std::string locked = Lock("mixed.html", mixed, "mixed password");
  std::string opened, error;
  ASSERT_TRUE(OpenLockedPage(locked, "mixed password", opened, error)) << error;
  EXPECT_TRUE(opened == mixed);
}

TEST_F(UnlockTest, WrongPasswordsAndDamageAreClearErrors) {
  const std::string page = "<p>the page</p>\n";
  std::string locked = Lock("page.html", page, "s3cret");
  const std::string good = ReadFile(locked);
  const size_t payload = good.find("//Page Begin\r\n") + 14;
  const std::string damaged = "The locked page \"" + locked + "\" is damaged: ";

  struct Case {
    const char* name;
    std::string file, password, error;
  } cases[] = {
      {"wrong password", good, "S3cret", "Wrong password."},
      {"cut short", good.substr(0, payload + 40), "s3cret", damaged + "its payload breaks off before \"//Page End\"."},
      {"end marker gone", good.substr(0, good.find("//Page End")), "s3cret",
       damaged + "its payload breaks off before \"//Page End\"."},
      {"backslash in a literal", good.substr(0, payload + 10) + "\\" + good.substr(payload + 11), "s3cret",
       damaged + "the payload is damaged at its byte 10."},
      {"lone hexadecimal digit",
       good.substr(0, good.find("');")) + "A" + good.substr(good.find("');")), "s3cret", ""},
      {"no markers", page, "s3cret", "\"" + locked + "\" is not a locked page: it has no \"//Page Begin\" marker."},
      {"unknown format",
       "<meta name=\"sealdex-format\" content=\"future-9\">\n" + good, "s3cret",
       "\"" + locked + "\" declares the payload format \"future-9\", which Sealdex does not know."},
  };
  for (const Case& c : cases) {
    WriteFile(locked, c.file);
    std::string original, error;
    EXPECT_FALSE(UnlockPage(locked, c.password, original, error)) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.name;
    } else {
      EXPECT_EQ(error.rfind(damaged, 0), 0u) << c.name << ": " << error;
    }
    EXPECT_EQ(original, "") << c.name;
    EXPECT_FALSE(VerifyLockedPage(locked, backups_ / "page.html", c.password, error)) << c.name;
    if (c.password == "s3cret" && std::string(c.name) != "unknown format") {
      EXPECT_FALSE(IsLockedPage(locked)) << c.name;
    }
  }

  std::string error, original;
  WriteFile(locked, good);
  EXPECT_FALSE(UnlockPage(locked, "", original, error));
  EXPECT_EQ(error, "The password is empty.");
  EXPECT_FALSE(UnlockPage(site_ / "missing.html", "s3cret", original, error));
  // With the system's reason, as every file error.
  EXPECT_EQ(error, "Cannot open file " + (site_ / "missing.html") + "\n" + testing_support::MissingFileReason());
}

// The older templates' check is the XOR of the password's bytes. A typed
// ASCII password never sets the top bit, so the check has 128 values, not
// 256: measured over random typed passwords, about 1 wrong one in 128 passes
// (the manual's figure), far more than 1 in 256 would give.
TEST_F(UnlockTest, AboutOneWrongTypedPasswordIn128PassesTheOneByteCheck) {
  const std::string locked = Lock("page.html", "<p>the page</p>", "Correct Horse 42");
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> length(4, 16), printable(0x20, 0x7E);
  constexpr int kTries = 12800;
  int passed = 0;
  for (int i = 0; i < kTries; ++i) {
    std::string password;
    for (int n = length(random); n > 0; --n) password += static_cast<char>(printable(random));
    if (password == "Correct Horse 42") continue;
    std::string page, error;
    if (OpenLockedPage(locked, password, page, error)) {
      ++passed;
    } else {
      ASSERT_EQ(error, "Wrong password.") << password;
    }
  }
  // 100 expected; the bounds are four standard deviations (about 10) away,
  // and 1 in 256 would give 50.
  EXPECT_GT(passed, 60);
  EXPECT_LT(passed, 140);
  RecordProperty("passed_of_12800", passed);
}

TEST_F(UnlockTest, OnlyAFilledPayloadMakesALockedPage) {
  // The templates as shipped carry a preview list between their markers.
  EXPECT_FALSE(IsLockedPage(base::TemplatesDir + "Test/index.html"));
  fs::copy(SourceDir() + "/templates", app_ / "Shipped", fs::copy_options::recursive);
  for (const auto& entry : fs::directory_iterator(app_ / "Shipped"))
    EXPECT_FALSE(IsLockedPage((entry.path() / "index.html").string())) << entry.path();

  // A template that declares the strong format is recognised by the shape of
  // its list: base64 literals, the first opening with the format's name.
  const std::string strongHead = "<meta name=\"sealdex-format\" content=\"strong-1\">\n<script>show(\r\n//Page Begin\r\n";
  struct Case {
    const char* name;
    std::string payload;
    bool locked;
  } cases[] = {
      {"list of literals", "'c3Ryb25nLTEA',\r\n'AAAA/+==');\r\n", true},
      {"one literal", "'c3Ryb25nLTEA');\r\n", true},
      {"the second version's name", "'c3Ryb25nLTIA');\r\n", true},
      {"another format's name", "'c3Ryb25nLTMA');\r\n", false},
      {"not base64", "'c3Ryb25nLTEA',\r\n'A A');\r\n", false},
      {"the template's preview", "'preview',\r\n'The locked page takes the place of this list.');\r\n", false},
      {"preview on one line", "'preview', 'text');\r\n", false},
      {"backslash", "'ab\\c');\r\n", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    WriteFile(site_ / "strong.html", strongHead + c.payload + "//Page End\r\n</script>");
    EXPECT_EQ(IsLockedPage(site_ / "strong.html"), c.locked) << c.name;
  }
}

// "//Page Begin" counts where it begins among the first 30,000 positions
// of the page, as the lock looks for it in a template; a page full of
// slashes before it must not hide it.
TEST_F(UnlockTest, TheMarkerIsFoundOnlyWhereTheLockWouldPutIt) {
  struct Case {
    const char* name;
    std::string before;  // the template's text before "show(", which ends where the marker begins
    bool locked;
  } cases[] = {
      {"marker at the start of the second line", "<script>", true},
      {"slashes all the way", "<script>//" + std::string(29982, '/'), true},
      {"marker begins at 29,999", "<script>" + std::string(29984, ' '), true},
      {"marker begins at 30,000", "<script>" + std::string(29985, ' '), false},
      {"its words without their slashes before it", "<script>/Page Begin Page Begin /", true},
      {"a marker cut short before a whole one far out", "<script>//Page Begi" + std::string(30000, ' '), false},
  };
  for (const Case& c : cases) {
    const std::string page = c.before + "show(\r\n//Page Begin\r\n";
    ASSERT_EQ(page.find("//Page Begin"), c.before.size() + 7) << c.name;
    ASSERT_EQ(page.find("//Page Begin") < 30000, c.locked) << c.name;
    WriteFile(site_ / "marker.html", page + "'07',\r\n'6162');\r\n//Page End\r\n</script>");
    EXPECT_EQ(IsLockedPage(site_ / "marker.html"), c.locked) << c.name;
  }
}

TEST_F(UnlockTest, OnlyALockedTextPageLosesItsWrapping) {
  // An HTML page that happens to look like a wrapped text keeps every byte.
  const std::string wrappedLooking = " <html><body><pre>text</pre></body></html>";
  std::string locked = Lock("looks-like-text.html", wrappedLooking, "pw");
  std::string original, error;
  ASSERT_TRUE(UnlockPage(locked, "pw", original, error)) << error;
  EXPECT_EQ(original, wrappedLooking);
  // A text page's locked bytes are its text wrapped; its original is the text.
  locked = Lock("notes.txt", "plain text\n", "pw");
  ASSERT_TRUE(OpenLockedPage(locked, "pw", original, error)) << error;
  EXPECT_EQ(original, " <html><body><pre>plain text\n</pre></body></html>");
  ASSERT_TRUE(UnlockPage(locked, "pw", original, error)) << error;
  EXPECT_EQ(original, "plain text\n");
}

TEST_F(UnlockTest, VerifyTellsWhereTheOriginalDiffers) {
  const std::string page = "<html><body>" + std::string(3000, 'v') + "</body></html>\n";
  std::string locked = Lock("page.html", page, "pw");
  const std::string lead = "The locked page \"" + locked + "\" does not open to \"" + (site_ / "other.html") + "\": ";
  std::string changed = page;
  changed[2000] = 'w';
  struct Case {
    const char* name;
    std::string original, error;
  } cases[] = {
      {"one byte changed", changed, lead + "they differ from byte 2000 on."},
      {"first byte changed", "X" + page.substr(1), lead + "they differ from byte 0 on."},
      {"original longer", page + "more", lead + "it holds only the first " + std::to_string(page.size()) + " bytes of the original."},
      {"original shorter", page.substr(0, 100), lead + "it holds more bytes than the original's 100."},
      {"original empty", "", lead + "it holds more bytes than the original's 0."},
  };
  for (const Case& c : cases) {
    WriteFile(site_ / "other.html", c.original);
    std::string error;
    EXPECT_FALSE(VerifyLockedPage(locked, site_ / "other.html", "pw", error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  std::string error;
  // A payload written another way that reads the same (small hexadecimal
  // digits) still opens to the original.
  std::string text = ReadFile(locked);
  const size_t payload = text.find("//Page Begin\r\n") + 14, end = text.find("//Page End");
  for (size_t i = payload; i < end; ++i)
    if (text[i] >= 'A' && text[i] <= 'F') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  ASSERT_NE(text, ReadFile(locked));
  WriteFile(site_ / "small-digits.html", text);
  EXPECT_TRUE(VerifyLockedPage(site_ / "small-digits.html", backups_ / "page.html", "pw", error)) << error;
  EXPECT_FALSE(VerifyLockedPage(locked, site_ / "missing.html", "pw", error));
  // With the system's reason, as every file error.
  EXPECT_EQ(error, "Cannot open file " + (site_ / "missing.html") + "\n" + testing_support::MissingFileReason());
  // The empty page and its empty original.
  locked = Lock("empty.html", "", "pw");
  EXPECT_TRUE(VerifyLockedPage(locked, backups_ / "empty.html", "pw", error)) << error;
  WriteFile(site_ / "other.html", "x");
  EXPECT_FALSE(VerifyLockedPage(locked, site_ / "other.html", "pw", error));
}

// --verify does not know which form the lock wrote: a text page opens to its
// wrapped text, a page to its bytes, and a page whose own bytes look like a
// wrapped text also to the text inside.
TEST_F(UnlockTest, VerifyTakesEitherFormTheLockWrites) {
  const std::string text = "plain text\n";
  const std::string wrappedLooking = " <html><body><pre>" + text + "</pre></body></html>";
  WriteFile(site_ / "inner.txt", text);
  const std::string lockedText = Lock("notes.txt", text, "pw"), lockedPage = Lock("page.html", wrappedLooking, "pw");
  struct Case {
    const char* name;
    std::string locked, original;
  } cases[] = {
      {"a text, against its text", lockedText, backups_ / "notes.txt"},
      {"a page, against its bytes", lockedPage, backups_ / "page.html"},
      {"a page that looks like a wrapped text, against the text inside", lockedPage, site_ / "inner.txt"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_TRUE(VerifyLockedPage(c.locked, c.original, "pw", error)) << c.name << ": " << error;
  }
  WriteFile(site_ / "other.txt", "other text\n");
  std::string error;
  EXPECT_FALSE(VerifyLockedPage(lockedText, site_ / "other.txt", "pw", error));
  EXPECT_NE(error.find("does not open to"), std::string::npos) << error;
}

// A locked page large enough to be read back on a second thread: it checks
// as any other, and a difference, a short original or a locked page cut
// short are all found, the place of the difference told.
TEST_F(UnlockTest, ALargeLockedPageIsCheckedAsAnyOther) {
  const std::string page = RandomBytes(9 << 20, 5);
  std::string locked = Lock("large.html", page, "pw");
  std::string error;
  ASSERT_TRUE(VerifyLockedPage(locked, backups_ / "large.html", "pw", error)) << error;
  const std::string lead = "The locked page \"" + locked + "\" does not open to \"" + (site_ / "other.html") + "\": ";
  std::string changed = page;
  changed[page.size() - 10] = static_cast<char>(changed[page.size() - 10] ^ 1);
  WriteFile(site_ / "other.html", changed);
  EXPECT_FALSE(VerifyLockedPage(locked, site_ / "other.html", "pw", error));
  EXPECT_EQ(error, lead + "they differ from byte " + std::to_string(page.size() - 10) + " on.");
  WriteFile(site_ / "other.html", page.substr(0, page.size() / 2));
  EXPECT_FALSE(VerifyLockedPage(locked, site_ / "other.html", "pw", error));
  EXPECT_EQ(error, lead + "it holds more bytes than the original's " + std::to_string(page.size() / 2) + ".");
  const std::string text = ReadFile(locked);
  WriteFile(site_ / "cut.html", text.substr(0, text.size() * 3 / 4));
  EXPECT_FALSE(VerifyLockedPage(site_ / "cut.html", backups_ / "large.html", "pw", error));
  EXPECT_NE(error.find("breaks off"), std::string::npos) << error;
}

TEST_F(UnlockTest, UnlockWritesTheOriginalAfterTheBackupQuestion) {
  const std::string page = "<p>back again</p>\n";
  std::string locked = Lock("page.html", page, "pw");
  const std::string output = site_ / "restored.html";
  const std::string question = "Backup file " + output + " is exists.\nReplace it?";
  {
    ScriptedMessageBoxes boxes;
    EXPECT_TRUE(UnlockPageFile(locked, output, "pw"));
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_EQ(ReadFile(output), page);
  }
  WriteFile(output, "keep me");
  {
    ScriptedMessageBoxes boxes({Answer::No});
    EXPECT_FALSE(UnlockPageFile(locked, output, "pw"));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{question});
    EXPECT_EQ(ReadFile(output), "keep me");
  }
  {
    // A wrong password is told at once, without a question.
    ScriptedMessageBoxes boxes({Answer::Yes});
    EXPECT_FALSE(UnlockPageFile(locked, output, "wrong"));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Wrong password."});
    EXPECT_EQ(ReadFile(output), "keep me");
  }
  {
    ScriptedMessageBoxes boxes({Answer::Yes});
    EXPECT_TRUE(UnlockPageFile(locked, output, "pw"));
    EXPECT_EQ(ReadFile(output), page);
  }
  {
    ScriptedMessageBoxes boxes;
    std::string nowhere = site_ / "no-such-folder/out.html";
    EXPECT_FALSE(UnlockPageFile(locked, nowhere, "pw"));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Cannot write file " + nowhere + "\n" + testing_support::MissingFolderReason()});
    EXPECT_FALSE(Exists(nowhere));
  }
  // Nothing but the files named above is left in the folder: no temporary files.
  EXPECT_EQ(testing_support::ListNames(site_.path()),
            (std::vector<std::string>{".settings", "page.html", "restored.html", "scripts", "style.css"}));
}

#ifndef _WIN32  // special files, links, permission bits and owners as POSIX has them
TEST_F(UnlockTest, UnlockRefusesOutputsThatAreNotOrdinaryFiles) {
  const std::string locked = Lock("page.html", "<p>secret</p>\n", "pw");
  const std::string dir = site_.path();
  ASSERT_EQ(::mkfifo((dir + "fifo").c_str(), 0644), 0);
  fs::create_directory(dir + "folder");
  fs::create_symlink(dir + "nothing-yet.html", dir + "dangling");
  fs::create_symlink(dir + "fifo", dir + "to-fifo");
  // A device of our own (the null device's numbers), where the system lets
  // us make one: the real /dev/null is not put at risk by a test.
  const bool device = ::mknod((dir + "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    const char* name;
    fs::file_type type;
  } cases[] = {
      {"fifo", fs::file_type::fifo},          {"folder", fs::file_type::directory},
      {"dangling", fs::file_type::symlink},   {"to-fifo", fs::file_type::symlink},
      {"null", fs::file_type::character},
  };
  for (const Case& c : cases) {
    if (c.type == fs::file_type::character && !device) continue;
    const std::string output = dir + c.name;
    ScriptedMessageBoxes boxes(OneYes());
    EXPECT_FALSE(UnlockPageFile(locked, output, "pw")) << c.name;
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"Output file " + output + " is not an ordinary file.\nChoose another output file."})
        << c.name;
    EXPECT_EQ(fs::symlink_status(output).type(), c.type) << c.name;
  }
  // Nothing went through the dangling link or into the folder.
  EXPECT_FALSE(Exists(dir + "nothing-yet.html"));
  EXPECT_TRUE(fs::is_empty(dir + "folder"));
}

TEST_F(UnlockTest, UnlockWritesALinkedOutputWhereTheLinkLeads) {
  const std::string page = "<p>behind a link</p>\n";
  const std::string locked = Lock("page.html", page, "pw");
  const std::string target = backups_ / "restored.html", link = site_ / "restored.html";
  WriteFile(target, "old");
  fs::create_symlink(target, link);
  const std::vector<std::string> question{"Backup file " + link + " is exists.\nReplace it?"};
  {
    ScriptedMessageBoxes boxes({Answer::No});
    EXPECT_FALSE(UnlockPageFile(locked, link, "pw"));
    EXPECT_EQ(boxes.texts(), question);
    EXPECT_EQ(ReadFile(target), "old");
  }
  {
    ScriptedMessageBoxes boxes({Answer::Yes});
    EXPECT_TRUE(UnlockPageFile(locked, link, "pw"));
    EXPECT_EQ(boxes.texts(), question);
  }
  EXPECT_EQ(ReadFile(target), page);
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link).string(), target);
}

TEST_F(UnlockTest, UnlockNeverWritesOverTheLockedPage) {
  const std::string page = "<p>only here</p>\n";
  const std::string locked = Lock("page.html", page, "ab");
  // As after a clean-up: the locked page is the only copy left.
  fs::remove(backups_ / "page.html");
  const std::string lockedBytes = ReadFile(locked);
  // The same letters in another order pass the one-byte check and give nonsense.
  std::string nonsense, error;
  ASSERT_TRUE(UnlockPage(locked, "ba", nonsense, error)) << error;
  ASSERT_NE(nonsense, page);

  fs::create_directory(site_ / "sub");
  fs::create_symlink(locked, site_ / "link.html");
  fs::create_hard_link(locked, site_ / "hard.html");
  struct Case {
    std::string locked, output;
  } cases[] = {
      {locked, locked},
      {locked, site_ / "./page.html"},
      {locked, site_ / "sub/../page.html"},
      {locked, site_ / "link.html"},
      {locked, site_ / "hard.html"},
      {site_ / "link.html", locked},
  };
  for (const Case& c : cases) {
    // The right password, the swapped one and a plainly wrong one alike:
    // the output is refused before the password is tried.
    for (const char* password : {"ab", "ba", "wrong"}) {
      ScriptedMessageBoxes boxes(OneYes());
      EXPECT_FALSE(UnlockPageFile(c.locked, c.output, password)) << c.output << " " << password;
      EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Output file " + c.output +
                                                        " is the locked page itself.\nWrite the original to another "
                                                        "file and check it (with --verify, or by opening it) before it "
                                                        "replaces the locked page."})
          << c.output << " " << password;
      EXPECT_EQ(ReadFile(locked), lockedBytes) << c.output << " " << password;
    }
  }
  EXPECT_TRUE(fs::is_symlink(site_ / "link.html"));
}

TEST_F(UnlockTest, UnlockedOriginalTakesTheLockedPagesPermissions) {
  const std::string page = "<p>members only</p>\n";
  const std::string locked = Lock("page.html", page, "pw");
  struct Case {
    const char* output;
    fs::perms mode;
    bool exists;  // a world-readable file of that name is there already
  } cases[] = {
      {"owner-only.html", fs::perms(0600), false},
      {"group-writable.html", fs::perms(0660), false},
      {"world-readable.html", fs::perms(0644), false},
      {"replaced.html", fs::perms(0600), true},
  };
  for (const Case& c : cases) {
    fs::permissions(locked, c.mode);
    const std::string output = site_ / c.output;
    if (c.exists) {
      WriteFile(output, "old");
      fs::permissions(output, fs::perms(0644));
    }
    ScriptedMessageBoxes boxes(OneYes());
    ASSERT_TRUE(UnlockPageFile(locked, output, "pw")) << c.output;
    EXPECT_EQ(ReadFile(output), page) << c.output;
    EXPECT_EQ(fs::status(output).permissions(), c.mode) << c.output;
  }
}

TEST_F(UnlockTest, UnlockedOriginalTakesTheLockedPagesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file another owner";
  const std::string locked = Lock("page.html", "<p>owned</p>\n", "pw");
  ASSERT_EQ(::chown(locked.c_str(), 4242, 4343), 0);
  const std::string output = site_ / "restored.html";
  ScriptedMessageBoxes boxes;
  ASSERT_TRUE(UnlockPageFile(locked, output, "pw"));
  struct stat st {};
  ASSERT_EQ(::stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
}
#endif

}  // namespace

}  // namespace lock
