// The wizard window driven as a user drives it: clicks, keys, and file
// dialogs answered by the test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "TestSupport.h"
#include "lock/LockPage.h"
#include "shell/Paths.h"
#include "wizard/MainFrm.h"

using testing_support::BuildDir;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::ScriptedMessageBoxes;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

const char kPage[] = "<html><body><p>The page's own words.</p></body></html>\n";

// Answers the file dialogs for the user: each answer names the dialog it
// expects and the path chosen (none: the user cancels). Records where each
// dialog started.
class DialogAnswers {
 public:
  struct Answer {
    TFileDialog::Kind kind;
    std::optional<std::string> path;
  };

  DialogAnswers() {
    previous_ = SetFileDialogRunner([this](TFileDialog& dialog, QWidget*) {
      started_.push_back(dialog.FileName);
      filters_.push_back(dialog.Filter);
      if (answers_.empty()) {
        ADD_FAILURE() << "a file dialog was shown that the test did not expect";
        return false;
      }
      Answer answer = answers_.front();
      answers_.pop_front();
      EXPECT_EQ(dialog.kind, answer.kind);
      if (!answer.path) return false;
      dialog.FileName = *answer.path;
      return true;
    });
  }
  ~DialogAnswers() {
    SetFileDialogRunner(std::move(previous_));
    EXPECT_TRUE(answers_.empty()) << "a file dialog the test expected was not shown";
  }
  void Open(std::optional<std::string> path) {
    answers_.push_back({TFileDialog::Kind::Open, path});
  }
  void Save(std::optional<std::string> path) {
    answers_.push_back({TFileDialog::Kind::Save, path});
  }
  const Strings& started() const { return started_; }
  const Strings& filters() const { return filters_; }

 private:
  std::deque<Answer> answers_;
  Strings started_, filters_;
  FileDialogRunner previous_;
};

// A stand-in for the desktop's "open": an xdg-open first on PATH that writes
// its arguments, one a line, to a log and succeeds.
class StubOpener {
 public:
  StubOpener() : oldPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    WriteFile(dir_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log() + "'\n");
    ::chmod((dir_ / "xdg-open").c_str(), 0755);
    ::setenv("PATH", (dir_.path() + ":" + oldPath_).c_str(), 1);
  }
  ~StubOpener() { ::setenv("PATH", oldPath_.c_str(), 1); }
  // The paths opened so far, in order.
  Strings Opened() const {
    Strings lines;
    if (!Exists(log())) return lines;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string log() const { return dir_ / "opened.log"; }
  TempDir dir_;
  std::string oldPath_;
};

// A program folder of its own (its Templates/ holds what the test puts
// there), a site folder with a page, and the message boxes answered by the
// test.
class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPathsFrom(app_ / "sealdex");
    fs::create_directory(TemplatesDir);
    WriteFile(site_ / "index.htm", kPage);
  }

  // The shipped template of that name as the build assembled it (with the
  // shared decoder), copied into the program folder (under another name when
  // `as` is given).
  void AddShippedTemplate(const std::string& name, const std::string& as = "") {
    fs::copy(BuildDir() + "/Templates/" + name, TemplatesDir + (as.empty() ? name : as),
             fs::copy_options::recursive);
  }

  std::unique_ptr<TMainForm> MakeForm() {
    auto form = std::make_unique<TMainForm>();
    form->show();
    // Keys go to the active window only.
    QApplication::setActiveWindow(form.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    return form;
  }

  // The number of the one page shown, -1 when none or several are.
  static int VisiblePage(const TMainForm& form) {
    QWidget* panels[] = {form.Panel0, form.Panel1, form.Panel2, form.Panel3, form.Panel4};
    int shown = -1;
    for (int i = 0; i < 5; ++i) {
      if (!panels[i]->isVisible()) continue;
      if (shown != -1) return -1;
      shown = i;
    }
    return shown;
  }

  // Runs the event loop until `done` holds, for at most five seconds.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) QTest::qWait(10);
    return done();
  }

  static Strings Items(const QComboBox* box) {
    Strings items;
    for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
    return items;
  }

  static void GoToPage(TMainForm& form, int page) {
    while (VisiblePage(form) > page) QTest::mouseClick(form.PrevBtn, Qt::LeftButton);
    while (VisiblePage(form) < page) QTest::mouseClick(form.NextBtn, Qt::LeftButton);
    ASSERT_EQ(VisiblePage(form), page);
  }

  TempDir app_, site_;
  ScriptedMessageBoxes boxes_;
};

TEST_F(WizardTest, StartsOnTheWelcomePageWithItsInitialValues) {
  auto form = MakeForm();
  EXPECT_EQ(form->windowTitle().toStdString(), "Orvane Sealdex 1.11.0");
  EXPECT_EQ(form->size(), QSize(485, 291));
  EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "the window is not resizable";
  EXPECT_EQ(VisiblePage(*form), 0);
  EXPECT_EQ(form->Panel0->geometry(), QRect(0, 0, 485, 249));
  EXPECT_EQ(form->SourceLabel->text().toStdString(), "<not selected>");
  EXPECT_EQ(form->DestLabel->text().toStdString(), "<not selected>");
  EXPECT_EQ(form->PassEdit->text().toStdString(), kPresetPassword);
  EXPECT_EQ(std::string(kPresetPassword), "bramble");
  EXPECT_TRUE(form->RadioButtonPwd->isChecked());
  EXPECT_FALSE(form->RadioButtonSrc->isChecked());
  EXPECT_FALSE(form->ShowBtn->isEnabled());
  EXPECT_TRUE(form->CrBtn->isEnabled());
  EXPECT_FALSE(form->PrevBtn->isEnabled());
  EXPECT_EQ(form->OpenDialog.Filter,
            "HTML File (*.html *.htm *.shtml);;Text File (*.txt);;Any File (*)");
  EXPECT_EQ(form->SaveDialog.Filter, form->OpenDialog.Filter);
  EXPECT_TRUE(form->OpenDialog.FileName.empty());
  EXPECT_TRUE(form->SaveDialog.FileName.empty());
  EXPECT_EQ(QApplication::focusWidget(), form->NextBtn);
  EXPECT_NE(form->findChild<QObject*>("XPManifest"), nullptr);
  EXPECT_TRUE(form->windowIcon().availableSizes().contains(QSize(48, 48)));

  // The texts of the pages, as the program has always written them.
  QLabel* texts[] = {form->LabelText0, form->LabelText1, form->LabelText2, form->LabelText3,
                     form->LabelText4};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(texts[i]->text().toStdString(), kPageTexts[i]) << i;
  EXPECT_NE(std::string(kPageTexts[3]).find("clicking \"Preveiew\" button"), std::string::npos);
  EXPECT_NE(std::string(kPageTexts[4]).find("\"Show\" button.\n\nPlease click once!"),
            std::string::npos);
}

TEST_F(WizardTest, ControlsStandWhereTheLayoutPutsThemAndTheirCaptionsFit) {
  auto form = MakeForm();
  struct Control {
    QWidget* widget;
    QRect place;
    const char* caption;
  };
  TMainForm& f = *form;
  const Control controls[] = {
      {f.Bevel, {0, 252, 485, 9}, nullptr},
      {f.HelpBtn, {8, 260, 75, 25}, "&Help >>>"},
      {f.PrevBtn, {248, 260, 75, 25}, "&Prev"},
      {f.NextBtn, {324, 260, 75, 25}, "&Next"},
      {f.ExitBtn, {404, 260, 75, 25}, "E&xit"},
      {f.Image0, {8, 8, 153, 237}, nullptr},
      {f.Image4, {8, 8, 153, 237}, nullptr},
      {f.LabelText0, {176, 40, 297, 73}, nullptr},
      {f.LabelText1, {176, 40, 301, 73}, nullptr},
      {f.LabelText4, {176, 40, 269, 97}, nullptr},
      {f.CopyLabel, {176, 184, 293, 53}, nullptr},
      {f.SourceLabel, {176, 132, 221, 26}, nullptr},
      {f.SourceBtn, {400, 128, 79, 25}, "&Select..."},
      {f.DestLabel, {176, 176, 221, 29}, nullptr},
      {f.DestBtn, {400, 176, 79, 25}, "S&elect..."},
      {f.RadioButtonPwd, {176, 124, 169, 17}, "Page password protection"},
      {f.PassEdit, {252, 152, 205, 21}, nullptr},
      {f.RadioButtonSrc, {176, 196, 281, 17}, "Page source hide (Warning: It's too easy to crack)"},
      {f.TemplatesComboBox, {176, 132, 189, 21}, nullptr},
      {f.TempPreviewBtn, {380, 130, 97, 25}, "Pre&view >>>"},
      {f.CrBtn, {380, 144, 97, 25}, "&Create"},
      {f.ShowBtn, {380, 176, 97, 25}, "&Show >>>"},
  };
  for (const Control& c : controls) {
    EXPECT_EQ(c.widget->geometry(), c.place)
        << c.widget->metaObject()->className() << " " << (c.caption ? c.caption : "");
    if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) {
      EXPECT_EQ(button->text().toStdString(), c.caption);
      // The caption and the picture fit inside the button.
      EXPECT_LE(button->sizeHint().width(), c.place.width() + 12) << c.caption;
    }
  }

  // One-line labels: their place, and their caption whole inside the width
  // they take, without running into the control on their right.
  struct Caption {
    QLabel* label;
    QPoint at;
    const char* text;
    int rightLimit;
  };
  const Caption captions[] = {
      {f.Label0, {172, 0}, "Welcome to Sealdex", 485},
      {f.Label1, {172, 0}, "Step One", 485},
      {f.Label6, {172, 0}, "Step Two", 485},
      {f.Label9, {172, 0}, "Step Three", 485},
      {f.Label12, {172, 0}, "Last Step", 485},
      {f.Label3, {176, 116}, "Page to lock:", 400},
      {f.Label4, {176, 160}, "Backup page (Keep it to restore):", 400},
      {f.Label8, {200, 156}, "Password:", 252},
      {f.Label11, {176, 116}, "Templates:", 485},
  };
  for (const Caption& c : captions) {
    EXPECT_EQ(c.label->pos(), c.at) << c.text;
    EXPECT_EQ(c.label->text().toStdString(), c.text);
    int needed = c.label->fontMetrics().horizontalAdvance(c.label->text());
    EXPECT_LE(needed, c.label->width()) << c.text;
    EXPECT_LE(c.label->x() + needed, c.rightLimit) << c.text;
  }
  // Word-wrapped texts fit their boxes.
  for (QLabel* text :
       {f.LabelText0, f.LabelText1, f.LabelText2, f.LabelText3, f.LabelText4, f.CopyLabel}) {
    EXPECT_LE(text->heightForWidth(text->width()), text->height()) << text->text().toStdString();
  }
  // Titles: white, bold, 23 pixels.
  EXPECT_EQ(f.Label0->palette().color(QPalette::WindowText), QColor(Qt::white));
  EXPECT_TRUE(f.Label9->font().bold());
  EXPECT_EQ(f.Label12->font().pixelSize(), 23);
  EXPECT_EQ(f.CopyLabel->font().pixelSize(), 12);
  EXPECT_TRUE(f.SourceLabel->font().bold());
  // Every page shows its picture.
  for (QLabel* image : {f.Image0, f.Image1, f.Image2, f.Image3, f.Image4}) {
    EXPECT_FALSE(image->pixmap().isNull());
    EXPECT_GE(image->pixmap().width(), 153);
    EXPECT_GE(image->pixmap().height(), 237);
    EXPECT_TRUE(image->hasScaledContents());
  }
}

TEST_F(WizardTest, NextAndPrevStayWithinTheFivePages) {
  auto form = MakeForm();
  std::vector<int> pages;
  for (int i = 0; i < 4; ++i) {
    QTest::mouseClick(form->NextBtn, Qt::LeftButton);
    pages.push_back(VisiblePage(*form));
    EXPECT_TRUE(form->PrevBtn->isEnabled());
    EXPECT_EQ(form->NextBtn->isEnabled(), i < 3);
  }
  EXPECT_EQ(pages, (std::vector<int>{1, 2, 3, 4}));
  form->NextBtnClick();  // as if the disabled button were pressed anyway
  EXPECT_EQ(VisiblePage(*form), 4);
  EXPECT_EQ(form->Panel4->geometry(), QRect(0, 0, 485, 249));
  for (int i = 0; i < 4; ++i) QTest::mouseClick(form->PrevBtn, Qt::LeftButton);
  EXPECT_EQ(VisiblePage(*form), 0);
  EXPECT_FALSE(form->PrevBtn->isEnabled());
  form->PrevBtnClick();
  EXPECT_EQ(VisiblePage(*form), 0);
}

TEST_F(WizardTest, KeyboardEnterTabAndAltLetters) {
  auto form = MakeForm();
  // Enter anywhere but on a button means Next.
  QTest::keyClick(form.get(), Qt::Key_Return);
  EXPECT_EQ(VisiblePage(*form), 1);
  // Tab order on page 1: the button row, then the page's two buttons.
  std::vector<QWidget*> expected = {form->ExitBtn,   form->HelpBtn, form->PrevBtn,
                                    form->SourceBtn, form->DestBtn, form->NextBtn};
  form->NextBtn->setFocus();
  for (QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->metaObject()->className();
  }
  // Page 2 starts its own controls with the password.
  GoToPage(*form, 2);
  form->PrevBtn->setFocus();
  QTest::keyClick(form->PrevBtn, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form->PassEdit);
  // Enter on a focused button presses that button, not Next.
  form->PrevBtn->setFocus();
  QTest::keyClick(form->PrevBtn, Qt::Key_Enter);
  EXPECT_EQ(VisiblePage(*form), 1);

  // Alt letters reach only the controls of the page shown: Alt+S is Select
  // on page 1 and Show on page 4.
  DialogAnswers dialogs;
  dialogs.Open(std::nullopt);
  // (Keys through the window, as the desktop delivers them, so that
  // shortcuts are looked up; the button then shows itself pressed for a
  // moment before its click.)
  QWindow* window = form->windowHandle();
  QTest::keyClick(window, Qt::Key_S, Qt::AltModifier);
  EXPECT_TRUE(WaitFor([&] { return dialogs.started().size() == 1; }));
  for (int page = 2; page <= 4; ++page) {
    QTest::keyClick(window, Qt::Key_N, Qt::AltModifier);
    EXPECT_TRUE(WaitFor([&] { return VisiblePage(*form) == page; })) << page;
  }
  QTest::keyClick(window, Qt::Key_C, Qt::AltModifier);  // Create without a page
  EXPECT_TRUE(WaitFor([&] { return VisiblePage(*form) == 1; }));
  EXPECT_EQ(boxes_.texts(), Strings{"A page to lock is not selected"});
  QTest::keyClick(window, Qt::Key_P, Qt::AltModifier);
  EXPECT_TRUE(WaitFor([&] { return VisiblePage(*form) == 0; }));
}

TEST_F(WizardTest, CreateWithAChoiceMissingSaysWhichAndReturnsToPageOne) {
  auto form = MakeForm();
  GoToPage(*form, 4);
  QTest::mouseClick(form->CrBtn, Qt::LeftButton);
  EXPECT_EQ(VisiblePage(*form), 1);
  // A page whose backup name was never set (only the label can say so).
  form->SourceLabel->setText("index.htm");
  GoToPage(*form, 4);
  QTest::mouseClick(form->CrBtn, Qt::LeftButton);
  EXPECT_EQ(VisiblePage(*form), 1);
  ASSERT_EQ(boxes_.shown().size(), 2u);
  EXPECT_EQ(boxes_.texts(),
            (Strings{"A page to lock is not selected", "Backup file is not selected"}));
  for (const auto& box : boxes_.shown()) {
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.icon, platform::Icon::Error);
    EXPECT_EQ(box.buttons, platform::Buttons::Ok);
  }
  EXPECT_EQ(ReadFile(site_ / "index.htm"), kPage);
}

TEST_F(WizardTest, ChoosingAPageSuggestsABackupBesideIt) {
  struct Case {
    std::string page, shown, suggestion;
  };
  const Case cases[] = {
      {"index.htm", "index.htm", "index_original.htm"},
      {"readme", "readme", "readme_original.html"},
      {".htaccess", ".htaccess", "_original.htaccess"},
      {"archive.tar.gz", "archive.tar.gz", "archive.tar_original.gz"},
      {"v1.2/notes", "notes", "notes_original.html"},  // a dot in the folder is no extension
      {"<i>.html", "<i>.html", "<i>_original.html"},   // shown as written, not as markup
  };
  for (const Case& c : cases) {
    auto form = MakeForm();
    DialogAnswers dialogs;
    std::string page = site_ / c.page;
    dialogs.Open(page);
    QTest::mouseClick(form->SourceBtn, Qt::LeftButton);
    EXPECT_EQ(form->SourceLabel->text().toStdString(), c.shown);
    EXPECT_EQ(form->DestLabel->text().toStdString(), c.suggestion);
    EXPECT_EQ(form->OpenDialog.FileName, page);
    EXPECT_EQ(form->SaveDialog.FileName, ExtractFilePath(page) + c.suggestion);
  }
}

TEST_F(WizardTest, CancelledDialogsChangeNothingAndTheSaveDialogStartsAtTheSuggestion) {
  auto form = MakeForm();
  DialogAnswers dialogs;
  dialogs.Open(std::nullopt);
  dialogs.Save(std::nullopt);
  dialogs.Open(site_ / "index.htm");
  dialogs.Save(std::nullopt);
  dialogs.Save(site_ / "keep/old-index.htm");
  QTest::mouseClick(form->SourceBtn, Qt::LeftButton);
  QTest::mouseClick(form->DestBtn, Qt::LeftButton);
  EXPECT_EQ(form->SourceLabel->text().toStdString(), "<not selected>");
  EXPECT_EQ(form->DestLabel->text().toStdString(), "<not selected>");
  EXPECT_TRUE(form->SaveDialog.FileName.empty());
  QTest::mouseClick(form->SourceBtn, Qt::LeftButton);
  QTest::mouseClick(form->DestBtn, Qt::LeftButton);
  EXPECT_EQ(form->DestLabel->text().toStdString(), "index_original.htm");
  QTest::mouseClick(form->DestBtn, Qt::LeftButton);
  EXPECT_EQ(form->DestLabel->text().toStdString(), "old-index.htm");
  EXPECT_EQ(form->SaveDialog.FileName, site_ / "keep/old-index.htm");
  // Where each dialog started: nothing, nothing, nothing (the open dialog
  // had no choice yet), the suggestion, the suggestion again.
  EXPECT_EQ(dialogs.started(),
            (Strings{"", "", "", site_ / "index_original.htm", site_ / "index_original.htm"}));
  for (const std::string& filter : dialogs.filters()) EXPECT_EQ(filter, kPageFilter);
}

TEST_F(WizardTest, SourceHideWithoutItsTemplateLeavesNoneSelected) {
  fs::create_directory(TemplatesDir + "Plain");
  auto form = MakeForm();
  DialogAnswers dialogs;
  dialogs.Open(site_ / "index.htm");
  QTest::mouseClick(form->SourceBtn, Qt::LeftButton);
  QTest::mouseClick(form->RadioButtonSrc, Qt::LeftButton);
  EXPECT_EQ(form->TemplatesComboBox->currentIndex(), -1);
  // Create passes an empty template name, which the lock refuses.
  QTest::mouseClick(form->CrBtn, Qt::LeftButton);
  ASSERT_FALSE(boxes_.texts().empty());
  EXPECT_EQ(boxes_.texts().back(), "Locked page was not created");
  EXPECT_EQ(ReadFile(site_ / "index.htm"), kPage);
  EXPECT_FALSE(Exists(site_ / "index_original.htm"));
}

// Decodes a locked page with the decoder that the lock put beside it, run
// by Node; returns what the decoder rebuilt (hex-encoded by the script).
std::string DecodeWithNode(const std::string& lockedPage, const std::string& password,
                           const TempDir& scratch) {
  const std::string script = scratch / "decode.js";
  WriteFile(script, R"JS(
const fs = require('fs');
const path = require('path');
const [page, password] = process.argv.slice(2);
const decoder = require(path.join(path.dirname(page), 'sealdex-decoder.js'));
const text = fs.readFileSync(page).toString('latin1');
const begin = text.indexOf('//Page Begin\r\n') + '//Page Begin\r\n'.length;
const payload = text.slice(begin, text.indexOf('//Page End', begin));
const first = decoder.readCheck(payload);
const key = decoder.passwordBytes(password);
if (!decoder.passwordMatches(first.check, key)) { console.log('REFUSED'); process.exit(0); }
console.log(Buffer.from(decoder.decodeList(payload, first.next, key)).toString('hex'));
)JS");
  std::string output;
  int code = testing_support::RunProgram({"node", script, lockedPage, password}, "", output);
  EXPECT_EQ(code, 0) << output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) hex += {digits[b >> 4], digits[b & 15]};
  return hex;
}

TEST_F(WizardTest, SourceHideSelectsItsTemplateWhateverTheCaseAndKeepsThePassword) {
  fs::create_directory(TemplatesDir + "Plain");
  AddShippedTemplate("Source Hide", "source HIDE");
  auto form = MakeForm();
  DialogAnswers dialogs;
  dialogs.Open(site_ / "index.htm");
  QTest::mouseClick(form->SourceBtn, Qt::LeftButton);
  GoToPage(*form, 2);
  form->PassEdit->clear();
  QTest::keyClicks(form->PassEdit, "xy");
  QTest::mouseClick(form->RadioButtonSrc, Qt::LeftButton);
  EXPECT_FALSE(form->RadioButtonPwd->isChecked());
  EXPECT_EQ(form->TemplatesComboBox->currentText().toStdString(), "source HIDE");
  for (QWidget* w :
       {static_cast<QWidget*>(form->Label8), static_cast<QWidget*>(form->PassEdit),
        static_cast<QWidget*>(form->Label11), static_cast<QWidget*>(form->TemplatesComboBox)})
    EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
  EXPECT_TRUE(form->TempPreviewBtn->isEnabled());
  EXPECT_EQ(form->PassEdit->text().toStdString(), "xy");
  // Back to password protection: the controls return, the template stays.
  QTest::mouseClick(form->RadioButtonPwd, Qt::LeftButton);
  EXPECT_TRUE(form->PassEdit->isEnabled());
  EXPECT_TRUE(form->TemplatesComboBox->isEnabled());
  EXPECT_TRUE(form->Label8->isEnabled());
  EXPECT_EQ(form->TemplatesComboBox->currentText().toStdString(), "source HIDE");
  // The keyboard way: the arrow key moves the selection to source hide too.
  form->TemplatesComboBox->setCurrentIndex(0);
  form->RadioButtonPwd->setFocus();
  QTest::keyClick(form->RadioButtonPwd, Qt::Key_Down);
  EXPECT_TRUE(form->RadioButtonSrc->isChecked());
  EXPECT_EQ(form->TemplatesComboBox->currentText().toStdString(), "source HIDE");

  // The lock takes the password typed before the switch.
  QTest::mouseClick(form->CrBtn, Qt::LeftButton);
  EXPECT_EQ(boxes_.texts(), Strings{});
  EXPECT_TRUE(form->ShowBtn->isEnabled());
  TempDir scratch;
  EXPECT_EQ(DecodeWithNode(site_ / "index.htm", "xy", scratch), Hex(kPage));
}

TEST_F(WizardTest, CreateLocksThePageThatNodeThenOpensAndShowOpensIt) {
  AddShippedTemplate("Plain Password");
  auto form = MakeForm();
  StubOpener opener;
  DialogAnswers dialogs;
  dialogs.Open(site_ / "index.htm");
  GoToPage(*form, 1);
  QTest::mouseClick(form->SourceBtn, Qt::LeftButton);
  GoToPage(*form, 2);
  form->PassEdit->selectAll();
  // Not ASCII: the password's UTF-8 bytes are what count.
  QTest::keyClicks(form->PassEdit, "s");
  QKeyEvent eacute(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\xC3\xA9"));
  QApplication::sendEvent(form->PassEdit, &eacute);
  QTest::keyClicks(form->PassEdit, "same");
  ASSERT_EQ(form->PassEdit->text().toStdString(), "s\xC3\xA9same");
  GoToPage(*form, 3);
  ASSERT_EQ(form->TemplatesComboBox->currentText().toStdString(), "Plain Password");
  GoToPage(*form, 4);
  QTest::mouseClick(form->CrBtn, Qt::LeftButton);
  EXPECT_EQ(boxes_.texts(), Strings{});
  EXPECT_TRUE(form->ShowBtn->isEnabled());
  EXPECT_EQ(VisiblePage(*form), 4);
  EXPECT_EQ(ReadFile(site_ / "index_original.htm"), kPage);
  EXPECT_NE(ReadFile(site_ / "index.htm"), kPage);

  TempDir scratch;
  EXPECT_EQ(DecodeWithNode(site_ / "index.htm", "s\xC3\xA9same", scratch), Hex(kPage));
  EXPECT_EQ(DecodeWithNode(site_ / "index.htm", "bramble", scratch), "REFUSED");

  QTest::mouseClick(form->ShowBtn, Qt::LeftButton);
  EXPECT_EQ(opener.Opened(), Strings{site_ / "index.htm"});

  // Another page chosen afterwards: Show stays enabled and opens that one.
  WriteFile(site_ / "other.html", kPage);
  dialogs.Open(site_ / "other.html");
  GoToPage(*form, 1);
  QTest::mouseClick(form->SourceBtn, Qt::LeftButton);
  GoToPage(*form, 4);
  EXPECT_TRUE(form->ShowBtn->isEnabled());
  QTest::mouseClick(form->ShowBtn, Qt::LeftButton);
  EXPECT_EQ(opener.Opened(), (Strings{site_ / "index.htm", site_ / "other.html"}));
}

TEST_F(WizardTest, ALockThatFailsSaysSoAndKeepsShowAsItWas) {
  AddShippedTemplate("Plain Password");
  WriteFile(site_ / "index_original.htm", "an older backup");
  auto form = MakeForm();
  DialogAnswers dialogs;
  dialogs.Open(site_ / "index.htm");
  QTest::mouseClick(form->SourceBtn, Qt::LeftButton);
  GoToPage(*form, 4);
  // The lock asks before it replaces the backup; the user declines.
  QTest::mouseClick(form->CrBtn, Qt::LeftButton);
  ASSERT_EQ(boxes_.shown().size(), 2u);
  EXPECT_EQ(boxes_.shown()[0].buttons, platform::Buttons::YesNo);
  EXPECT_EQ(boxes_.shown()[1].text, "Locked page was not created");
  EXPECT_EQ(boxes_.shown()[1].caption, "Error");
  EXPECT_EQ(VisiblePage(*form), 4);
  EXPECT_FALSE(form->ShowBtn->isEnabled());
  EXPECT_EQ(ReadFile(site_ / "index.htm"), kPage);
  EXPECT_EQ(ReadFile(site_ / "index_original.htm"), "an older backup");
}

TEST_F(WizardTest, ShowOpensAPlainTextPageUnderTheNameTheLockGaveIt) {
  AddShippedTemplate("Plain Password");
  WriteFile(site_ / "notes.txt", "plain words\n");
  auto form = MakeForm();
  StubOpener opener;
  DialogAnswers dialogs;
  dialogs.Open(site_ / "notes.txt");
  QTest::mouseClick(form->SourceBtn, Qt::LeftButton);
  EXPECT_EQ(form->DestLabel->text().toStdString(), "notes_original.txt");
  GoToPage(*form, 4);
  QTest::mouseClick(form->CrBtn, Qt::LeftButton);
  ASSERT_TRUE(form->ShowBtn->isEnabled()) << ::testing::PrintToString(boxes_.texts());
  ASSERT_TRUE(Exists(site_ / "notes.txt.html"));
  QTest::mouseClick(form->ShowBtn, Qt::LeftButton);
  EXPECT_EQ(opener.Opened(), Strings{site_ / "notes.txt.html"});
}

TEST_F(WizardTest, TheTemplateListShowsTheFolderAsItIs) {
  fs::create_directory(TemplatesDir + "Gamma");
  fs::create_directory(TemplatesDir + "alpha");
  fs::create_directory(TemplatesDir + ".hidden");
  WriteFile(TemplatesDir + "notes.txt", "a plain file is listed too");
  WriteFile(TemplatesDir + ".settings", "hidden");
  // The order of the list is the folder's own, whatever that is.
  Strings folderOrder;
  for (const auto& entry : fs::directory_iterator(TemplatesDir)) {
    std::string name = entry.path().filename().string();
    if (name[0] != '.') folderOrder.push_back(name);
  }
  auto form = MakeForm();
  EXPECT_EQ(Items(form->TemplatesComboBox), folderOrder);
  EXPECT_EQ(form->TemplatesComboBox->currentIndex(), 0);
  StubOpener opener;
  GoToPage(*form, 3);
  form->TemplatesComboBox->setCurrentIndex(1);
  QTest::mouseClick(form->TempPreviewBtn, Qt::LeftButton);
  EXPECT_EQ(opener.Opened(), Strings{TemplatesDir + folderOrder[1] + "/index.html"});
}

TEST_F(WizardTest, AnEmptyOrMissingTemplatesFolderGivesAnEmptyList) {
  for (bool missing : {false, true}) {
    if (missing) fs::remove(TemplatesDir);
    auto form = MakeForm();
    EXPECT_EQ(form->TemplatesComboBox->count(), 0);
    EXPECT_EQ(form->TemplatesComboBox->currentIndex(), -1);
    StubOpener opener;
    QTest::mouseClick(form->TempPreviewBtn, Qt::LeftButton);
    // Preview of no template: the templates folder, then "/index.html".
    EXPECT_EQ(opener.Opened(), Strings{TemplatesDir + "/index.html"});
    // Create passes an empty template name; the lock refuses it.
    DialogAnswers dialogs;
    dialogs.Open(site_ / "index.htm");
    QTest::mouseClick(form->SourceBtn, Qt::LeftButton);
    QTest::mouseClick(form->CrBtn, Qt::LeftButton);
    ASSERT_FALSE(boxes_.texts().empty());
    EXPECT_EQ(boxes_.texts().back(), "Locked page was not created");
    EXPECT_EQ(ReadFile(site_ / "index.htm"), kPage);
  }
}

TEST_F(WizardTest, HelpOpensTheManualAndExitClosesTheWindow) {
  auto form = MakeForm();
  StubOpener opener;
  QTest::mouseClick(form->HelpBtn, Qt::LeftButton);
  EXPECT_EQ(opener.Opened(), Strings{app_ / "Manual/index.html"});
  ASSERT_TRUE(form->isVisible());
  QTest::mouseClick(form->ExitBtn, Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
}

TEST_F(WizardTest, ThePasswordIsHiddenUntilTheUserAsksToSeeIt) {
  auto form = MakeForm();
  EXPECT_EQ(form->PassEdit->echoMode(), QLineEdit::Password);
  ASSERT_EQ(form->PassEdit->actions().size(), 1);
  QAction* reveal = form->PassEdit->actions().first();
  reveal->trigger();
  EXPECT_EQ(form->PassEdit->echoMode(), QLineEdit::Normal);
  reveal->trigger();
  EXPECT_EQ(form->PassEdit->echoMode(), QLineEdit::Password);
}

}  // namespace
