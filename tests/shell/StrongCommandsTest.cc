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

const char kStrong[] = "Strong Password";
const char kPassword[] = "correct horse battery";
const char kHtmlPage[] = "<html><body><p>Caf\xc3\xa9 'menu' \\ \"A\" & B</p></body></html>\n";
const char kTextPage[] = "first line\nsecond <line> & 'quotes'\n";

// The built sealdex in a folder of its own, with the shipped strong template
// and the test template beside it.
class StrongCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(BuildDir() + "/sealdex", app_ / "sealdex");
    fs::copy(SourceDir() + "/tests/fixtures/Templates", app_ / "Templates", fs::copy_options::recursive);
    fs::copy(SourceDir() + "/templates/" + kStrong, (app_ / "Templates") + "/" + kStrong, fs::copy_options::recursive);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env_.Set(name, nullptr);
  }

  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), app_ / "sealdex");
    std::error_code ec;
    fs::path previous = fs::current_path();
    fs::current_path(site_.path());
    int code = RunProgram(args, "", output_);
    fs::current_path(previous, ec);
    return code;
  }

  // The text between the markers of a locked page, opened with the strong
  // format's own reader.
  static std::string OpenPayload(const std::string& lockedPage, const std::string& password) {
    const size_t begin = lockedPage.find("//Page Begin\r\n"), end = lockedPage.find("//Page End");
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(end, std::string::npos);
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
  EXPECT_FALSE(Exists(site_ / "notes.txt"));

  const std::string lockedHtml = ReadFile(site_ / "page.html"), lockedText = ReadFile(site_ / "notes.txt.html");
  for (const std::string* locked : {&lockedHtml, &lockedText}) {
    EXPECT_NE(locked->find("<meta name=\"sealdex-format\" content=\"strong-1\">"), std::string::npos);
    EXPECT_EQ(locked->find("menu"), std::string::npos) << "the page's text shows through";
  }
  // The site lock and the unlock recognise a filled strong page without the password.
  EXPECT_TRUE(lock::IsLockedPage(site_ / "page.html"));
  EXPECT_TRUE(lock::IsLockedPage(site_ / "notes.txt.html"));
  EXPECT_EQ(OpenPayload(lockedHtml, kPassword), kHtmlPage);
  EXPECT_EQ(OpenPayload(lockedText, kPassword), std::string(" <html><body><pre>") + kTextPage + "</pre></body></html>");

  // The way back: the original bytes, and for a text page the text alone.
  EXPECT_EQ(Run({"--unlock", "page.html", "page.out", kPassword}), 0) << output_;
  EXPECT_EQ(ReadFile(site_ / "page.out"), kHtmlPage);
  EXPECT_EQ(Run({"--unlock", "notes.txt.html", "notes.out", kPassword}), 0) << output_;
  EXPECT_EQ(ReadFile(site_ / "notes.out"), kTextPage);
  EXPECT_EQ(Run({"--unlock", "page.html", "wrong.out", "correct horse battery!"}), 1);
  EXPECT_NE(output_.find("Wrong password."), std::string::npos) << output_;
  EXPECT_FALSE(Exists(site_ / "wrong.out"));

  // The check of a lock: its own original passes, anything else fails.
  EXPECT_EQ(Run({"--verify", "page.html", "page.bak", kPassword}), 0) << output_;
  EXPECT_EQ(Run({"--verify", "notes.txt.html", "notes.bak", kPassword}), 0) << output_;
  WriteFile(site_ / "other.html", std::string(kHtmlPage) + "x");
  EXPECT_EQ(Run({"--verify", "page.html", "other.html", kPassword}), 1);
  EXPECT_NE(output_.find("does not open to"), std::string::npos) << output_;
}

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
    fs::remove(site_ / "page.bak");
    WriteFile(site_ / "page.html", kHtmlPage);
    ASSERT_EQ(Run({c.templateName, "page.html", "page.bak", c.password}), 0) << c.name << ": " << output_;
    EXPECT_EQ(output_, c.warns ? warning : "") << c.name;
    std::string page = ReadFile(site_ / "page.html");
    if (c.templateName == kStrong) {
      EXPECT_EQ(OpenPayload(page, c.password), kHtmlPage) << c.name;
    }
    EXPECT_EQ(ReadFile(site_ / "page.bak"), kHtmlPage) << c.name;
  }
}

}  // namespace

}  // namespace shell
