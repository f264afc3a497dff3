// The wizard's decisions without any window: the template order and the
// mode that decides the family, the password field's start, the focus of
// each page, the backup warning, the checks and the lock of Create, and
// Create's rest after a lock until a choice changes.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Paths.h"
#include "lock/StrongPayload.h"
#include "wizard/WizardLogic.h"

namespace wizard {

using platform::Answer;
using testing_support::BuildDir;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::ScriptedMessageBoxes;
using testing_support::SourceDir;
using testing_support::TempDir;
using testing_support::WriteFile;
using Strings = std::vector<std::string>;

namespace fs = std::filesystem;

namespace {

const char kPage[] = "<html><body><p>The page's own words.</p></body></html>\n";
const char kLongPassword[] = "correct horse battery staple";

// A program folder with the shipped templates as the build assembled them
// (and "Test", the fixture's plain template), and a site with a page.
class WizardLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::InitPathsFrom(app_ / "sealdex");
    fs::create_directory(base::TemplatesDir);
    for (const char* name : {"Strong Password", "Plain Password", "Source Hide"})
      fs::copy(BuildDir() + "/Templates/" + name, base::TemplatesDir + name, fs::copy_options::recursive);
    WriteFile(site_ / "index.html", kPage);
  }

  // A wizard with a page chosen and the password typed.
  TWizardLogic Ready(const std::string& password = kLongPassword) {
    TWizardLogic logic(InstalledTemplates());
    logic.ChoosePage(site_ / "index.html");
    logic.SetPassword(password);
    return logic;
  }

  TempDir app_, site_;
};

TEST(TemplateOrderTest, StrongFirstThenTheKnownThenTheRestByName) {
  struct Case {
    Strings installed, offered;
  } const cases[] = {
      {{"Source Hide", "zeta", "Plain Password", "Alpha", "Strong Password", "Midnight Password"},
       {"Strong Password", "Plain Password", "Midnight Password", "Source Hide", "Alpha", "zeta"}},
      {{"Plain Password", "Midnight Password"}, {"Plain Password", "Midnight Password"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(OrderTemplates(c.installed), c.offered);
}

TEST_F(WizardLogicTest, StartsWithTheStrongTemplateAnEmptyPasswordAndNothingChosen) {
  TWizardLogic logic(InstalledTemplates());
  EXPECT_EQ(logic.Page(), 0);
  EXPECT_EQ(logic.Protection(), TProtection::Password);
  EXPECT_EQ(logic.Password(), "") << "the preset protects nothing and is not offered for a password";
  EXPECT_EQ(logic.TemplateList(), (Strings{"Strong Password", "Plain Password"}));
  EXPECT_EQ(logic.SelectedTemplate(), "Strong Password");
  EXPECT_EQ(logic.PagePath(), "");
  EXPECT_EQ(logic.BackupPath(), "");
  EXPECT_TRUE(logic.Enabled(TControl::CrBtn));
  EXPECT_FALSE(logic.Enabled(TControl::ShowBtn));
  EXPECT_FALSE(logic.Enabled(TControl::PrevBtn));
  EXPECT_TRUE(logic.Result().empty());
  // Without the strong template the first of the order is the default.
  fs::remove_all(base::TemplatesDir + "Strong Password");
  EXPECT_EQ(TWizardLogic(InstalledTemplates()).SelectedTemplate(), "Plain Password");
}

TEST_F(WizardLogicTest, TheModeDecidesTheTemplateFamilyAndThePassword) {
  TWizardLogic logic(InstalledTemplates());
  logic.SelectTemplate(1);  // Plain Password
  logic.SetPassword("mine");
  logic.SetProtection(TProtection::SourceHide);
  EXPECT_EQ(logic.TemplateList(), Strings{"Source Hide"});
  EXPECT_EQ(logic.SelectedTemplate(), "Source Hide");
  EXPECT_EQ(logic.Password(), kPresetPassword);
  EXPECT_FALSE(logic.Enabled(TControl::PassEdit));
  EXPECT_FALSE(logic.Enabled(TControl::TemplatesComboBox));
  logic.SetPassword("typed anyway");  // the field cannot change in this mode
  EXPECT_EQ(logic.Password(), kPresetPassword);
  // Back to a password: never "Source Hide", and what the user had.
  logic.SetProtection(TProtection::Password);
  EXPECT_EQ(logic.TemplateList(), (Strings{"Strong Password", "Plain Password"}));
  EXPECT_EQ(logic.SelectedTemplate(), "Plain Password");
  EXPECT_EQ(logic.Password(), "mine");
  EXPECT_TRUE(logic.Enabled(TControl::PassEdit));
  // Without the source-hide template, source hiding selects nothing.
  fs::remove_all(base::TemplatesDir + "Source Hide");
  TWizardLogic without(InstalledTemplates());
  without.SetProtection(TProtection::SourceHide);
  EXPECT_EQ(without.TemplateIndex(), -1);
  EXPECT_EQ(without.SelectedTemplate(), "");
}

TEST(OpensForNobodyTest, OnlyTheSourceHideTemplateWithAnotherPassword) {
  struct Case {
    const char* templateName;
    const char* password;
    bool nobody;
  } const cases[] = {
      {"Source Hide", "bramble", false}, {"source HIDE", "other", true}, {"Source Hide", "", true},
      {"Plain Password", "other", false}, {"", "other", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OpensForNobody(c.templateName, c.password), c.nobody) << c.templateName << " " << c.password;
}

TEST_F(WizardLogicTest, APageOpensWithTheFocusOnItsFirstInput) {
  TWizardLogic logic(InstalledTemplates());
  struct Case {
    int32_t page;
    TControl focus;
  } const cases[] = {
      {0, TControl::NextBtn}, {1, TControl::SourceBtn}, {2, TControl::PassEdit},
      {3, TControl::TemplatesComboBox}, {4, TControl::CrBtn},
  };
  for (const Case& c : cases) EXPECT_EQ(logic.FocusOnOpen(c.page), c.focus) << c.page;
  logic.SetProtection(TProtection::SourceHide);
  EXPECT_EQ(logic.FocusOnOpen(2), TControl::RadioButtonSrc);
  EXPECT_EQ(logic.FocusOnOpen(3), TControl::TempPreviewBtn);
  // Every control but the button row belongs to one page, and the tab order
  // reads the pages in order before the row.
  int32_t last = 0;
  for (int c = 0; c <= static_cast<int>(TControl::ExitBtn); ++c) {
    int32_t page = TWizardLogic::PageOf(static_cast<TControl>(c));
    if (page < 0) page = 5;
    EXPECT_GE(page, last) << c;
    last = page;
  }
}

TEST_F(WizardLogicTest, ABackupInThePagesFolderIsWarnedAboutNotRefused) {
  TWizardLogic logic = Ready();
  EXPECT_EQ(logic.BackupPath(), site_ / "index_original.html");
  EXPECT_EQ(logic.BackupWarning(), kBackupBesidePageWarning);
  // Another spelling of the same folder is the same folder.
  fs::create_directory(site_ / "sub");
  logic.ChooseBackup(site_ / "sub/../index-kept.html");
  EXPECT_EQ(logic.BackupWarning(), kBackupBesidePageWarning);
  TempDir elsewhere;
  logic.ChooseBackup(elsewhere / "index.html");
  EXPECT_EQ(logic.BackupWarning(), "");
  ScriptedMessageBoxes boxes;
  logic.ChooseBackup(site_ / "index_original.html");
  logic.Create();
  EXPECT_EQ(boxes.texts(), Strings{});
  EXPECT_EQ(ReadFile(site_ / "index_original.html"), kPage);
}

TEST_F(WizardLogicTest, CreateChecksTheChoicesBeforeTheLock) {
  {
    TWizardLogic logic(InstalledTemplates());
    logic.ShowPage(4);
    ScriptedMessageBoxes boxes;
    logic.Create();
    EXPECT_EQ(logic.Page(), 1);
    EXPECT_EQ(boxes.texts(), Strings{kNoPageMessage});
  }
  {
    // An empty password field is answered by the lock's own message, then
    // the wizard's, in that order.
    TWizardLogic logic = Ready("");
    logic.ShowPage(4);
    ScriptedMessageBoxes boxes;
    logic.Create();
    EXPECT_EQ(logic.Page(), 4);
    ASSERT_EQ(boxes.texts().size(), 2u);
    EXPECT_EQ(boxes.texts()[1], kNotCreatedMessage);
    EXPECT_FALSE(Exists(site_ / "index_original.html"));
    EXPECT_TRUE(logic.Enabled(TControl::CrBtn));
  }
}

TEST_F(WizardLogicTest, ALockSaysWhatItDidAndCreateRestsUntilAChoiceChanges) {
  TWizardLogic logic = Ready();
  logic.ShowPage(4);
  ScriptedMessageBoxes boxes;
  logic.Create();
  EXPECT_EQ(logic.Page(), 4);
  EXPECT_EQ(boxes.texts(), Strings{});
  EXPECT_EQ(ReadFile(site_ / "index_original.html"), kPage);
  EXPECT_FALSE(logic.Enabled(TControl::CrBtn));
  EXPECT_TRUE(logic.Enabled(TControl::ShowBtn));
  EXPECT_EQ(logic.FocusOnOpen(4), TControl::ShowBtn);
  ASSERT_EQ(logic.Result().size(), 3u) << "the strong template needs no warning";
  EXPECT_EQ(logic.Result()[0].value, site_ / "index.html");
  EXPECT_TRUE(logic.Result()[0].isPath);
  EXPECT_EQ(logic.Result()[1].value, site_ / "index_original.html");
  EXPECT_EQ(logic.Result()[2].value, "Strong Password");
  // A press that reaches a disabled Create anyway does nothing.
  logic.Create();
  EXPECT_EQ(logic.Page(), 4);
  EXPECT_EQ(boxes.texts(), Strings{});

  // Each choice that changes lets Create run again; the same choice again
  // does not.
  struct Change {
    const char* what;
    std::function<void(TWizardLogic&)> make;
    bool enables;
  } const changes[] = {
      {"the same password", [](TWizardLogic& l) { l.SetPassword(kLongPassword); }, false},
      {"the same backup", [&](TWizardLogic& l) { l.ChooseBackup(site_ / "index_original.html"); }, false},
      {"the same template", [](TWizardLogic& l) { l.SelectTemplate(0); }, false},
      {"a page", [&](TWizardLogic& l) { l.ChoosePage(site_ / "index.html"); }, true},
      {"a backup", [&](TWizardLogic& l) { l.ChooseBackup(site_ / "other.html"); }, true},
      {"a password", [](TWizardLogic& l) { l.SetPassword("another long password"); }, true},
      {"a template", [](TWizardLogic& l) { l.SelectTemplate(1); }, true},
      {"the mode", [](TWizardLogic& l) { l.SetProtection(TProtection::SourceHide); }, true},
  };
  for (const Change& change : changes) {
    TWizardLogic copy = logic;
    change.make(copy);
    EXPECT_EQ(copy.Enabled(TControl::CrBtn), change.enables) << change.what;
  }
}

// The fault that lost pages: a second Create, Yes to the backup question,
// and the backup held the locked page. Whatever the user answers now, the
// locked page is not locked again and the backup keeps the original.
TEST_F(WizardLogicTest, ASecondLockNeverReplacesTheOriginalInTheBackup) {
  TWizardLogic logic = Ready();
  {
    ScriptedMessageBoxes boxes;
    logic.Create();
  }
  const std::string locked = ReadFile(site_ / "index.html");
  logic.SetPassword("another long password");
  ASSERT_TRUE(logic.Enabled(TControl::CrBtn));
  ScriptedMessageBoxes boxes({Answer::Yes, Answer::Yes});
  logic.Create();
  ASSERT_EQ(boxes.texts().size(), 2u) << ::testing::PrintToString(boxes.texts());
  EXPECT_NE(boxes.texts()[0].find("is locked already"), std::string::npos) << boxes.texts()[0];
  EXPECT_EQ(boxes.texts()[1], kNotCreatedMessage);
  EXPECT_EQ(ReadFile(site_ / "index.html"), locked);
  EXPECT_EQ(ReadFile(site_ / "index_original.html"), kPage);
  EXPECT_EQ(logic.Result()[1].value, site_ / "index_original.html") << "the last lock's result stays";
}

TEST_F(WizardLogicTest, ATextPageShowsItsNewNameAndTheOlderTemplatesSayTheyOnlyObfuscate) {
  WriteFile(site_ / "notes.txt", "plain words\n");
  TWizardLogic logic(InstalledTemplates());
  logic.ChoosePage(site_ / "notes.txt");
  logic.SelectTemplate(1);  // Plain Password
  logic.SetPassword("pw");
  ScriptedMessageBoxes boxes;
  logic.Create();
  ASSERT_EQ(boxes.texts(), Strings{});
  EXPECT_EQ(logic.PagePath(), site_ / "notes.txt.html") << "Step One shows the page as it is now";
  EXPECT_EQ(logic.ShowTarget(), site_ / "notes.txt.html");
  ASSERT_EQ(logic.Result().size(), 5u);
  EXPECT_EQ(logic.Result()[0].value, site_ / "notes.txt.html");
  EXPECT_EQ(logic.Result()[1].value, site_ / "notes_original.txt");
  EXPECT_EQ(logic.Result()[2].value, "Plain Password");
  EXPECT_EQ(logic.Result()[3].value, "notes.txt is now notes.txt.html");
  EXPECT_EQ(logic.Result()[4].value, kObfuscationNote);
}

TEST_F(WizardLogicTest, TheShortPasswordHintShowsForEveryPasswordTemplateAsTheUserTypes) {
  TWizardLogic logic(InstalledTemplates());
  const std::string firstSentence = "Warning: the password is shorter than 12 characters.";
  for (int32_t index : {0, 1}) {
    logic.SelectTemplate(index);
    logic.SetPassword("");
    EXPECT_EQ(logic.PasswordHint(), "");
    logic.SetPassword("short");
    EXPECT_EQ(logic.PasswordHint(), firstSentence) << index;
    EXPECT_EQ(logic.PasswordHintInFull(), lock::kWeakStrongPasswordWarning);
    logic.SetPassword("twelve chars");
    EXPECT_EQ(logic.PasswordHint(), "") << index;
  }
  logic.SetPassword("short");
  logic.SetProtection(TProtection::SourceHide);
  EXPECT_EQ(logic.PasswordHint(), "") << "source hide has no password of the user's";
}

TEST_F(WizardLogicTest, EachTemplateSaysWhatItProtectsAgainst) {
  EXPECT_NE(TemplateDescription("Strong Password").find("Encrypts"), std::string::npos);
  EXPECT_NE(TemplateDescription("Plain Password").find("Obfuscation only"), std::string::npos);
  EXPECT_NE(TemplateDescription("Source Hide").find("opens for everyone"), std::string::npos);
  EXPECT_EQ(TemplateDescription(""), "");
}


// The Alt letters of what one page shows (its controls and labels) and of
// the button row under it: each letter presses or focuses one thing only.
TEST(CaptionTest, TheAltLettersOfAPageAndTheButtonRowDoNotClash) {
  auto letter = [](const std::string& caption) {
    size_t amp = caption.find('&');
    return amp == std::string::npos || amp + 1 >= caption.size() ? '\0' : static_cast<char>(std::tolower(caption[amp + 1]));
  };
  const std::vector<Strings> labels = {{}, {kPageLabelCaption, kBackupLabelCaption}, {kPasswordLabelCaption},
                                       {kTemplatesLabelCaption}, {}};
  for (int32_t page = 0; page <= 4; ++page) {
    Strings captions = labels[page];
    for (int c = 0; c <= static_cast<int>(TControl::ExitBtn); ++c) {
      const TControl control = static_cast<TControl>(c);
      const int32_t on = TWizardLogic::PageOf(control);
      if (on == page || on == -1) captions.push_back(Caption(control));
    }
    std::string seen;
    for (const std::string& caption : captions) {
      const char l = letter(caption);
      if (l == '\0') continue;
      EXPECT_EQ(seen.find(l), std::string::npos) << "page " << page << ": \"" << caption << "\" clashes";
      seen += l;
    }
  }
  // Every control with a caption of its own has a letter.
  for (TControl control : {TControl::SourceBtn, TControl::DestBtn, TControl::RadioButtonPwd, TControl::RadioButtonSrc,
                           TControl::TempPreviewBtn, TControl::CrBtn, TControl::ShowBtn, TControl::HelpBtn,
                           TControl::PrevBtn, TControl::NextBtn, TControl::ExitBtn})
    EXPECT_NE(letter(Caption(control)), '\0') << Caption(control);
}

TEST(EnterTest, EnterPressesTheButtonTheUserFocusedElseNext) {
  struct Case {
    TControl focused;
    bool placedByPage;
    TControl pressed;
  } cases[] = {
      {TControl::CrBtn, false, TControl::CrBtn},          // the user tabbed to Create
      {TControl::CrBtn, true, TControl::NextBtn},         // the Last Step opened on Create
      {TControl::SourceBtn, true, TControl::NextBtn},
      {TControl::ExitBtn, false, TControl::ExitBtn},
      {TControl::PassEdit, false, TControl::NextBtn},     // typing, then Enter: onwards
      {TControl::TemplatesComboBox, false, TControl::NextBtn},
      {TControl::RadioButtonSrc, false, TControl::NextBtn},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EnterPresses(c.focused, c.placedByPage), c.pressed) << static_cast<int>(c.focused);
}

}  // namespace

}  // namespace wizard
