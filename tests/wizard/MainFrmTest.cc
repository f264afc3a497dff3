// The wizard window driven as a user drives it: clicks, keys, and file
// dialogs answered by the test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QToolButton>

#include "TestSupport.h"
#include "StubPrograms.h"
#include "lock/LockPage.h"
#include "lock/StrongPayload.h"
#include "base/Paths.h"
#include "wizard/MainFrm.h"

namespace wizard {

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

// A stand-in for the desktop's "open": an xdg-open first on PATH that
// records its arguments and succeeds.
class StubOpener : public testing_support::StubPrograms {
 public:
  StubOpener() { Add("xdg-open"); }
  // The paths opened so far, in order.
  Strings Opened() const {
    Strings paths;
    for (const Strings& run : Runs("xdg-open")) paths.insert(paths.end(), run.begin(), run.end());
    return paths;
  }
};

}  // namespace

// What a person would find wrong on the window's pages: a control outside
// the window, a caption cut off, a text or control over another. Looks at
// what is drawn (a label's text, not its box, which may be larger) on each
// page together with the button row. Empty when all is well.
std::vector<std::string> LayoutProblems(TMainForm& form) {
  std::vector<std::string> problems;
  struct Shape {
    std::string what;
    QRect drawn;
  };
  auto describe = [](QWidget* w) {
    std::string what = w->metaObject()->className();
    if (auto* label = qobject_cast<QLabel*>(w))
      what += " \"" + label->text().left(24).toStdString() + "\"";
    if (auto* button = qobject_cast<QAbstractButton*>(w))
      what += " \"" + button->text().toStdString() + "\"";
    return what;
  };
  auto drawn = [&](QWidget* w) -> QRect {
    QRect place(w->mapTo(&form, QPoint(0, 0)), w->size());
    auto* label = qobject_cast<QLabel*>(w);
    if (!label || !label->pixmap().isNull()) return place;
    QFontMetrics metrics = label->fontMetrics();
    if (label->wordWrap()) {
      if (label->heightForWidth(label->width()) > label->height())
        problems.push_back(describe(w) + ": text cut off at the bottom");
      return QRect(place.topLeft(), QSize(place.width(), label->heightForWidth(label->width())));
    }
    // A label's Alt letter is underlined, not shown as "&".
    QString text = label->text();
    if (label->buddy()) text.remove(text.indexOf('&'), 1);
    int width = metrics.horizontalAdvance(text);
    if (width > label->width()) problems.push_back(describe(w) + ": text cut off at the right");
    if (metrics.height() > label->height())
      problems.push_back(describe(w) + ": text cut off at the bottom");
    return QRect(place.topLeft(), QSize(width, metrics.height()));
  };
  std::vector<Shape> row;
  for (QPushButton* button : {form.HelpBtn, form.PrevBtn, form.NextBtn, form.ExitBtn})
    row.push_back({describe(button), drawn(button)});
  for (QWidget* panel : {form.Panel0, form.Panel1, form.Panel2, form.Panel3, form.Panel4}) {
    std::vector<Shape> shapes = row;
    for (QWidget* w : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      shapes.push_back({describe(w), drawn(w)});
    for (QPushButton* button : panel->findChildren<QPushButton*>())
      if (button->sizeHint().width() > button->width() + 12)
        problems.push_back(describe(button) + ": caption wider than the button");
    for (size_t i = 0; i < shapes.size(); ++i) {
      if (!form.rect().contains(shapes[i].drawn))
        problems.push_back(shapes[i].what + ": outside the window");
      for (size_t j = i + 1; j < shapes.size(); ++j)
        if (shapes[i].drawn.intersects(shapes[j].drawn))
          problems.push_back(shapes[i].what + " covers " + shapes[j].what);
    }
  }
  for (QPushButton* button : {form.HelpBtn, form.PrevBtn, form.NextBtn, form.ExitBtn})
    if (button->sizeHint().width() > button->width() + 12)
      problems.push_back(describe(button) + ": caption wider than the button");
  return problems;
}

namespace {

// A program folder of its own (its Templates/ holds what the test puts
// there), a site folder with a page, and the message boxes answered by the
// test.
class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::InitPathsFrom(app_ / "sealdex");
    fs::create_directory(base::TemplatesDir);
    WriteFile(site_ / "index.htm", kPage);
  }

  // The shipped template of that name as the build assembled it (with the
  // shared decoder), copied into the program folder (under another name when
  // `as` is given).
  void AddShippedTemplate(const std::string& name, const std::string& as = "") {
    fs::copy(BuildDir() + "/Templates/" + name, base::TemplatesDir + (as.empty() ? name : as),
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
  // A fixed size, and nothing that offers another.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(VisiblePage(*form), 0);
  EXPECT_EQ(form->Panel0->geometry(), QRect(0, 0, 485, 249));
  EXPECT_EQ(form->SourceLabel->text().toStdString(), "<not selected>");
  EXPECT_EQ(form->DestLabel->text().toStdString(), "<not selected>");
  // The preset is source hiding's: a password field starts empty.
  EXPECT_EQ(form->PassEdit->text().toStdString(), "");
  EXPECT_TRUE(form->RadioButtonPwd->isChecked());
  EXPECT_FALSE(form->RadioButtonSrc->isChecked());
  EXPECT_FALSE(form->ShowBtn->isEnabled());
  EXPECT_TRUE(form->CrBtn->isEnabled());
  EXPECT_FALSE(form->PrevBtn->isEnabled());
  EXPECT_EQ(form->OpenDialog.Filter,
            "HTML File (*.html *.htm *.shtml);;Text File (*.txt);;Any File (*.*)");
  EXPECT_EQ(form->SaveDialog.Filter, form->OpenDialog.Filter);
  EXPECT_TRUE(form->OpenDialog.FileName.empty());
  EXPECT_TRUE(form->SaveDialog.FileName.empty());
  EXPECT_EQ(QApplication::focusWidget(), form->NextBtn);
  EXPECT_TRUE(form->windowIcon().availableSizes().contains(QSize(48, 48)));

  // The page texts name the window's own values and buttons; they must
  // agree with what the window holds.
  auto says = [](QLabel* label, const QString& words) { return label->text().contains(words); };
  EXPECT_TRUE(says(form->LabelText2, QString("\"") + kPresetPassword + "\""))
      << "page 2 names the preset password";
  for (QPushButton* button : {form->CrBtn, form->ShowBtn}) {
    QString caption = button->text().remove('&').remove(">>>").trimmed();
    EXPECT_TRUE(says(form->LabelText4, "\"" + caption + "\" button")) << caption.toStdString();
  }
  for (QLabel* text : {form->LabelText0, form->LabelText1, form->LabelText3, form->CopyLabel})
    EXPECT_FALSE(text->text().isEmpty());
}

TEST_F(WizardTest, EveryPageIsReadableWithNothingClippedOrCovered) {
  auto form = MakeForm();
  EXPECT_EQ(LayoutProblems(*form), Strings{});
  // The button row, left to right: Help, then Prev, Next and Exit.
  QWidget* row[] = {form->HelpBtn, form->PrevBtn, form->NextBtn, form->ExitBtn};
  for (size_t i = 1; i < std::size(row); ++i) {
    EXPECT_LT(row[i - 1]->geometry().right(), row[i]->x());
    EXPECT_EQ(row[i - 1]->y(), row[i]->y());
  }
  // Every page shows its picture, drawn for the place it fills.
  for (QLabel* image : {form->Image0, form->Image1, form->Image2, form->Image3, form->Image4}) {
    EXPECT_FALSE(image->pixmap().isNull());
    EXPECT_GE(image->pixmap().width(), image->width());
    EXPECT_GE(image->pixmap().height(), image->height());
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
  // Tab order in reading order: the page's buttons, then the button row.
  EXPECT_EQ(QApplication::focusWidget(), form->SourceBtn) << "the page opens at its first control";
  std::vector<QWidget*> expected = {form->DestBtn, form->HelpBtn, form->PrevBtn,
                                    form->NextBtn, form->ExitBtn, form->SourceBtn};
  for (QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->metaObject()->className();
  }
  // Page 2 opens at the password, which takes what is typed at once.
  GoToPage(*form, 2);
  EXPECT_EQ(QApplication::focusWidget(), form->PassEdit);
  QTest::keyClicks(QApplication::focusWidget(), "typed");
  EXPECT_EQ(form->PassEdit->text().toStdString(), "typed");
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

// Every widget that takes the focus while it lives.
class FocusLog {
 public:
  FocusLog() {
    connection_ = QObject::connect(qApp, &QApplication::focusChanged,
                                   [this](QWidget*, QWidget* now) { seen_.push_back(now); });
  }
  ~FocusLog() { QObject::disconnect(connection_); }
  bool Saw(QWidget* w) const { return std::find(seen_.begin(), seen_.end(), w) != seen_.end(); }

 private:
  QMetaObject::Connection connection_;
  std::vector<QWidget*> seen_;
};

TEST_F(WizardTest, EnterWalksToTheLastStepAndThereDoesNothing) {
  // Two ways to the last step: Enter all the way, and four clicks on Next.
  for (bool byMouse : {false, true}) {
    SCOPED_TRACE(byMouse ? "clicks" : "Enter");
    ScriptedMessageBoxes boxes;
    auto form = MakeForm();
    FocusLog focus;
    QWindow* window = form->windowHandle();
    for (int page = 1; page <= 4; ++page) {
      if (byMouse)
        QTest::mouseClick(form->NextBtn, Qt::LeftButton);
      else
        QTest::keyClick(window, Qt::Key_Return);
      ASSERT_EQ(VisiblePage(*form), page);
      // (With no template installed, the list cannot take the focus.)
      QWidget* first[] = {form->NextBtn, form->SourceBtn, form->PassEdit, form->TempPreviewBtn, form->CrBtn};
      ASSERT_EQ(QApplication::focusWidget(), first[page])
          << page << " " << QApplication::focusWidget()->metaObject()->className();
    }
    // Next is disabled under the focus; the focus goes to the page, never
    // to Exit, and Enter (either key) presses nothing.
    EXPECT_EQ(QApplication::focusWidget(), form->CrBtn);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Return})
      QTest::keyClick(window, key);
    EXPECT_FALSE(focus.Saw(form->ExitBtn));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(VisiblePage(*form), 4);
    EXPECT_EQ(boxes.texts(), Strings{}) << "Create was pressed";

    // Once the user puts the focus on Create, Enter presses it (here with
    // no page chosen, which says so and goes to page 1, where Enter is
    // Next again).
    QTest::keyClick(window, Qt::Key_Tab);
    QTest::keyClick(window, Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), form->CrBtn);
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(boxes.texts(), Strings{"A page to lock is not selected"});
    ASSERT_EQ(VisiblePage(*form), 1);
    EXPECT_EQ(QApplication::focusWidget(), form->SourceBtn);
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(VisiblePage(*form), 2);
  }
}

TEST_F(WizardTest, PrevDisabledUnderTheFocusHandsItToNext) {
  auto form = MakeForm();
  QWindow* window = form->windowHandle();
  QTest::keyClick(window, Qt::Key_Return);
  form->PrevBtn->setFocus(Qt::TabFocusReason);
  QTest::keyClick(window, Qt::Key_Return);  // Prev, focused by the user
  ASSERT_EQ(VisiblePage(*form), 0);
  EXPECT_EQ(QApplication::focusWidget(), form->NextBtn);
  QTest::keyClick(window, Qt::Key_Return);
  EXPECT_EQ(VisiblePage(*form), 1);
}

TEST_F(WizardTest, CreateWithAChoiceMissingSaysWhichAndReturnsToPageOne) {
  auto form = MakeForm();
  GoToPage(*form, 4);
  QTest::mouseClick(form->CrBtn, Qt::LeftButton);
  EXPECT_EQ(VisiblePage(*form), 1);
  // (A backup is missing only without a page: choosing a page suggests one.)
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.texts(), Strings{"A page to lock is not selected"});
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
    // The labels end with the names whole, after as much of the folder as
    // fits; the whole paths are their tooltips.
    EXPECT_TRUE(form->SourceLabel->text().endsWith("/" + QString::fromStdString(c.shown)))
        << form->SourceLabel->text().toStdString();
    EXPECT_TRUE(form->DestLabel->text().endsWith("/" + QString::fromStdString(c.suggestion)))
        << form->DestLabel->text().toStdString();
    EXPECT_EQ(form->SourceLabel->toolTip().toStdString(), page);
    EXPECT_EQ(form->DestLabel->toolTip().toStdString(), base::ExtractFilePath(page) + c.suggestion);
    EXPECT_EQ(form->OpenDialog.FileName, page);
    EXPECT_EQ(form->SaveDialog.FileName, base::ExtractFilePath(page) + c.suggestion);
  }
}

// The parts of a shortened name: what comes before and after the "…".
struct Shortened {
  QString head, tail;
};
std::optional<Shortened> SplitAtEllipsis(const QString& shown) {
  QStringList parts = shown.split(QString::fromUtf8("\xE2\x80\xA6"));
  if (parts.size() != 2) return std::nullopt;
  return Shortened{parts[0], parts[1]};
}

bool IsCharacterBoundary(const QString& text, qsizetype at) {
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
  characters.setPosition(at);
  return characters.isAtBoundary();
}

TEST_F(WizardTest, LongNamesAreShortenedInTheMiddleKeepingTheirEnds) {
  AddShippedTemplate("Plain Password");
  const std::string emoji = "\xF0\x9F\x8F\x96";  // one character, two UTF-16 units
  const std::string accented = "e\xCC\x81";      // "e" and a combining accent
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string names[] = {
      "My Very Long Page Name About Holidays In Summer 2024.html",
      "MyVeryLongPageNameAboutHolidaysInSummer2024WithoutAnyBlanks.html",
      "\xD0\x9E\xD1\x87\xD0\xB5\xD0\xBD\xD1\x8C \xD0\xB4\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xBD"
      "\xD0\xBE\xD0\xB5 \xD0\xBD\xD0\xB0\xD0\xB7\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5 "
      "\xD1\x81\xD1\x82\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x86\xD1\x8B 2024.html",
      times("\xE5\xA4\x8F\xE4\xBC\x91\xE3\x81\xBF", 16) + ".html",
      times(emoji, 60) + ".html",
      times(accented, 45) + ".html",
      "index.htm",  // fits, with as much of its folder as fits
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto form = MakeForm();
    DialogAnswers dialogs;
    dialogs.Open(site_ / name);
    QTest::mouseClick(form->SourceBtn, Qt::LeftButton);
    struct Shown {
      QLabel* label;
      std::string path;
      QString end;  // what must stay whole at the end
    };
    const Shown shown[] = {{form->SourceLabel, site_ / name, "."},
                           {form->DestLabel, form->SaveDialog.FileName, "_original."}};
    for (const Shown& s : shown) {
      QString path = QString::fromStdString(s.path);
      QString name = QString::fromStdString(base::ExtractFileName(s.path));
      QString text = s.label->text();
      EXPECT_LE(s.label->fontMetrics().horizontalAdvance(text), s.label->contentsRect().width())
          << text.toStdString();
      EXPECT_LE(s.label->sizeHint().height(), s.label->height()) << "one line that fits";
      EXPECT_EQ(s.label->toolTip().toStdString(), s.path);
      EXPECT_EQ(s.label->accessibleDescription().toStdString(), s.path);
      if (text == path) continue;
      std::optional<Shortened> parts = SplitAtEllipsis(text);
      ASSERT_TRUE(parts) << text.toStdString();
      EXPECT_FALSE(parts->head.isEmpty());
      if (name == "index.htm") {
        // A short name stays whole after the start and the end of its folder.
        EXPECT_TRUE(path.startsWith(parts->head)) << text.toStdString();
        EXPECT_TRUE(parts->tail.endsWith("/" + name)) << text.toStdString();
        continue;
      }
      if (text.contains('/')) {
        // The name fits whole after the start and end of its folder.
        EXPECT_TRUE(path.startsWith(parts->head)) << text.toStdString();
        EXPECT_TRUE(parts->tail.endsWith("/" + name)) << text.toStdString();
        continue;
      }
      // A name too long for the label is shortened alone.
      EXPECT_TRUE(name.startsWith(parts->head)) << text.toStdString();
      EXPECT_TRUE(name.endsWith(parts->tail)) << text.toStdString();
      // The end that tells the files apart is there whole, with some of the
      // name before it.
      qsizetype end = name.lastIndexOf(s.end);
      ASSERT_GE(end, 0);
      EXPECT_GT(parts->tail.size(), name.size() - end) << text.toStdString();
      EXPECT_TRUE(IsCharacterBoundary(name, parts->head.size()));
      EXPECT_TRUE(IsCharacterBoundary(name, name.size() - parts->tail.size()));
    }
  }
  // A page with a long name locks like any other: the shortened labels are
  // only what the user sees.
  WriteFile(site_ / names[0], kPage);
  auto form = MakeForm();
  DialogAnswers dialogs;
  dialogs.Open(site_ / names[0]);
  QTest::mouseClick(form->SourceBtn, Qt::LeftButton);
  form->PassEdit->setText("pw");
  QTest::mouseClick(form->CrBtn, Qt::LeftButton);
  EXPECT_EQ(boxes_.texts(), Strings{});
  EXPECT_EQ(ReadFile(site_ / "My Very Long Page Name About Holidays In Summer 2024_original.html"),
            kPage);
}

TEST(ElideFileNameTest, FitsEveryWidthAndKeepsTheEndWhereItFits) {
  QFont font;
  font.setFamilies({"Liberation Sans", "DejaVu Sans"});
  font.setPixelSize(12);
  font.setBold(true);
  QFontMetrics metrics(font);
  const QString ellipsis = QString::fromUtf8("\xE2\x80\xA6");
  struct Case {
    QString name, end;
  };
  const Case cases[] = {
      {"holidays-in-summer-2024_original.html", "_original.html"},
      {"holidays-in-summer-2024.html", ".html"},
      {".htaccess-of-the-old-site-kept-for-later", ""},  // nothing but an extension
      {"page." + QString(60, 'x'), ""},                  // an extension wider than the label
      {"no extension at all in this rather long name", ""},
  };
  for (const auto& [name, end] : cases) {
    for (int width = 0; width <= metrics.horizontalAdvance(name) + 10; width += 3) {
      QString shown = ElideFileName(name, metrics, width);
      SCOPED_TRACE(name.toStdString() + " in " + std::to_string(width) +
                   " px: " + shown.toStdString());
      if (shown == ellipsis) continue;  // nothing more fits
      EXPECT_LE(metrics.horizontalAdvance(shown), width);
      if (shown != name) {
        std::optional<Shortened> parts = SplitAtEllipsis(shown);
        ASSERT_TRUE(parts);
        EXPECT_TRUE(name.startsWith(parts->head));
        EXPECT_TRUE(name.endsWith(parts->tail));
        if (!end.isEmpty() && metrics.horizontalAdvance(ellipsis + end) <= width) {
          EXPECT_TRUE(parts->tail.endsWith(end));
        }
      }
    }
    EXPECT_EQ(ElideFileName(name, metrics, metrics.horizontalAdvance(name)), name);
  }
}

TEST(ElidePathTest, KeepsTheNameWholeAndBothEndsOfTheFolder) {
  QFont font;
  font.setFamilies({"Liberation Sans", "DejaVu Sans"});
  font.setPixelSize(12);
  font.setBold(true);
  QFontMetrics metrics(font);
  const QString paths[] = {"/home/someone/sites/summer/index.html", "/home/someone/sites/winter/index.html",
                           "/srv/www/a/b/c/d/e/f/g/h/members_original.html", "relative/page.htm"};
  for (const QString& path : paths) {
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    for (int width = 0; width <= metrics.horizontalAdvance(path) + 10; width += 3) {
      QString shown = ElidePath(path, metrics, width);
      SCOPED_TRACE(path.toStdString() + " in " + std::to_string(width) + " px: " + shown.toStdString());
      if (shown == path) {
        EXPECT_LE(metrics.horizontalAdvance(shown), width);
        continue;
      }
      if (!shown.contains('/')) {
        EXPECT_EQ(shown, ElideFileName(name, metrics, width)) << "only the name, as it fits";
        continue;
      }
      std::optional<Shortened> parts = SplitAtEllipsis(shown);
      ASSERT_TRUE(parts);
      EXPECT_LE(metrics.horizontalAdvance(shown), width);
      EXPECT_TRUE(path.startsWith(parts->head));
      EXPECT_TRUE(parts->tail.endsWith("/" + name)) << "the name stays whole";
    }
  }
  // Two pages of the same name in two folders, in a label that holds only
  // part of their paths, still look different.
  const int width = metrics.horizontalAdvance("/home/some…/summer/index.html");
  EXPECT_NE(ElidePath(paths[0], metrics, width), ElidePath(paths[1], metrics, width));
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
  EXPECT_EQ(form->DestLabel->toolTip().toStdString(), site_ / "index_original.htm");
  QTest::mouseClick(form->DestBtn, Qt::LeftButton);
  EXPECT_EQ(form->DestLabel->toolTip().toStdString(), site_ / "keep/old-index.htm");
  EXPECT_EQ(form->SaveDialog.FileName, site_ / "keep/old-index.htm");
  // Where each dialog started: nothing, nothing, nothing (the open dialog
  // had no choice yet), the suggestion, the suggestion again.
  EXPECT_EQ(dialogs.started(),
            (Strings{"", "", "", site_ / "index_original.htm", site_ / "index_original.htm"}));
  for (const std::string& filter : dialogs.filters()) EXPECT_EQ(filter, kPageFilter);
}

// The names the file dialog lists in the folder it shows.
Strings ListedNames(QFileDialog* dialog) {
  Strings names;
  for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) {
    // (Not the list of places beside it.)
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    if (!model) continue;
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
      names.push_back(model->index(row, 0, view->rootIndex()).data().toString().toStdString());
    break;  // the list and the detailed view show the same
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(WizardTest, TheFileDialogsReadAsTheWindowNamesThemAndAnyFileListsEveryFile) {
  WriteFile(site_ / "readme", "no extension");
  WriteFile(site_ / "notes.txt", "text");
  for (TFileDialog::Kind kind : {TFileDialog::Kind::Open, TFileDialog::Kind::Save}) {
    bool save = kind == TFileDialog::Kind::Save;
    SCOPED_TRACE(save ? "save" : "open");
    TFileDialog d;
    d.kind = kind;
    d.Mode = save ? QFileDialog::AnyFile : QFileDialog::ExistingFile;
    d.Filter = kPageFilter;
    d.FileName = site_ / (save ? "index_original.htm" : "index.htm");
    Strings filters, asHtml, asAny;
    std::string typed;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      QComboBox* types = nullptr;
      for (QComboBox* box : dialog->findChildren<QComboBox*>())
        if (box->count() == 3) types = box;
      if (!types) {
        dialog->reject();
        FAIL() << "no list of file types";
      }
      for (int i = 0; i < types->count(); ++i) filters.push_back(types->itemText(i).toStdString());
      EXPECT_TRUE(QTest::qWaitFor([&] { return !ListedNames(dialog).empty(); }));
      asHtml = ListedNames(dialog);
      // The user picks the last type with the keyboard.
      types->setFocus();
      QTest::keyClick(types, Qt::Key_End);
      EXPECT_TRUE(QTest::qWaitFor([&] { return ListedNames(dialog).size() > asHtml.size(); }));
      asAny = ListedNames(dialog);
      QDialog* asked = dialog;
      if (save)
        asked->accept();
      else
        asked->reject();
    });
    bool chosen = RunQtFileDialog(d, nullptr);
    EXPECT_EQ(filters,
              (Strings{"HTML File (*.html *.htm *.shtml)", "Text File (*.txt)", "Any File (*.*)"}));
    EXPECT_EQ(asHtml, Strings{"index.htm"});
    EXPECT_EQ(asAny, (Strings{"index.htm", "notes.txt", "readme"}));
    // Choosing the type leaves the name the user has alone.
    EXPECT_EQ(chosen, save);
    if (save) {
      EXPECT_EQ(d.FileName, site_ / "index_original.htm");
    }
  }
}

TEST_F(WizardTest, SourceHideWithoutItsTemplateLeavesNoneSelected) {
  fs::create_directory(base::TemplatesDir + "Plain");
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

// The choice on Step Two decides the template family: source hide takes its
// template and its preset, password protection never keeps either.
TEST_F(WizardTest, SourceHideTakesItsTemplateAndPresetAndPasswordProtectionNeither) {
  fs::create_directory(base::TemplatesDir + "Plain");
  AddShippedTemplate("Source Hide", "source HIDE");
  auto form = MakeForm();
  DialogAnswers dialogs;
  dialogs.Open(site_ / "index.htm");
  QTest::mouseClick(form->SourceBtn, Qt::LeftButton);
  GoToPage(*form, 2);
  QTest::keyClicks(form->PassEdit, "xy");
  QTest::mouseClick(form->RadioButtonSrc, Qt::LeftButton);
  EXPECT_FALSE(form->RadioButtonPwd->isChecked());
  EXPECT_EQ(form->TemplatesComboBox->currentText().toStdString(), "source HIDE");
  EXPECT_EQ(form->PassEdit->text().toStdString(), kPresetPassword);
  for (QWidget* w :
       {static_cast<QWidget*>(form->Label8), static_cast<QWidget*>(form->PassEdit),
        static_cast<QWidget*>(form->Label11), static_cast<QWidget*>(form->TemplatesComboBox)})
    EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
  EXPECT_TRUE(form->TempPreviewBtn->isEnabled());
  // Back to password protection: the controls return with the password
  // typed for it, and "Source Hide" is no longer on offer.
  QTest::mouseClick(form->RadioButtonPwd, Qt::LeftButton);
  EXPECT_TRUE(form->PassEdit->isEnabled());
  EXPECT_TRUE(form->TemplatesComboBox->isEnabled());
  EXPECT_TRUE(form->Label8->isEnabled());
  EXPECT_EQ(form->PassEdit->text().toStdString(), "xy");
  EXPECT_EQ(Items(form->TemplatesComboBox), Strings{"Plain"});
  // The keyboard way: the arrow key moves the selection to source hide too.
  form->RadioButtonPwd->setFocus();
  QTest::keyClick(form->RadioButtonPwd, Qt::Key_Down);
  EXPECT_TRUE(form->RadioButtonSrc->isChecked());
  EXPECT_EQ(form->TemplatesComboBox->currentText().toStdString(), "source HIDE");

  // The lock takes the preset, with which the page opens by itself.
  GoToPage(*form, 4);
  QTest::mouseClick(form->CrBtn, Qt::LeftButton);
  EXPECT_EQ(boxes_.texts(), Strings{});
  EXPECT_TRUE(form->ShowBtn->isEnabled());
  TempDir scratch;
  EXPECT_EQ(DecodeWithNode(site_ / "index.htm", kPresetPassword, scratch), Hex(kPage));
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
  // Create rests until a choice changes, and the page says what was done.
  EXPECT_FALSE(form->CrBtn->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), form->ShowBtn);
  const std::string result = form->ResultLabel->toolTip().toStdString();
  for (const std::string& part : {site_ / "index.htm", site_ / "index_original.htm", std::string("Plain Password"),
                                  std::string(kObfuscationNote)})
    EXPECT_NE(result.find(part), std::string::npos) << part << " in " << result;
  EXPECT_EQ(LayoutProblems(*form), Strings{});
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
  form->PassEdit->setText("pw");
  GoToPage(*form, 4);
  // The lock asks before it replaces the backup; the user declines.
  QTest::mouseClick(form->CrBtn, Qt::LeftButton);
  ASSERT_EQ(boxes_.shown().size(), 2u);
  EXPECT_EQ(boxes_.shown()[0].buttons, platform::Buttons::YesNo);
  EXPECT_TRUE(boxes_.shown()[0].defaultNo) << "Enter keeps the backup";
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
  EXPECT_EQ(form->DestLabel->toolTip().toStdString(), site_ / "notes_original.txt");
  form->PassEdit->setText("pw");
  GoToPage(*form, 4);
  QTest::mouseClick(form->CrBtn, Qt::LeftButton);
  ASSERT_TRUE(form->ShowBtn->isEnabled()) << ::testing::PrintToString(boxes_.texts());
  ASSERT_TRUE(Exists(site_ / "notes.txt.html"));
  QTest::mouseClick(form->ShowBtn, Qt::LeftButton);
  EXPECT_EQ(opener.Opened(), Strings{site_ / "notes.txt.html"});
  // Step One shows the page under the name it has now.
  EXPECT_EQ(form->SourceLabel->toolTip().toStdString(), site_ / "notes.txt.html");
  EXPECT_NE(form->ResultLabel->toolTip().toStdString().find("notes.txt is now notes.txt.html"), std::string::npos);
}

TEST_F(WizardTest, TheTemplateListHasAFixedOrderWithTheStrongTemplateFirst) {
  fs::create_directory(base::TemplatesDir + "Gamma");
  fs::create_directory(base::TemplatesDir + "alpha");
  fs::create_directory(base::TemplatesDir + ".hidden");
  WriteFile(base::TemplatesDir + "notes.txt", "a plain file is listed too");
  WriteFile(base::TemplatesDir + ".settings", "hidden");
  AddShippedTemplate("Plain Password");
  AddShippedTemplate("Strong Password");
  auto form = MakeForm();
  EXPECT_EQ(Items(form->TemplatesComboBox),
            (Strings{"Strong Password", "Plain Password", "Gamma", "alpha", "notes.txt"}));
  EXPECT_EQ(form->TemplatesComboBox->currentIndex(), 0);
  // Each says what it protects against, in the space under the list.
  GoToPage(*form, 3);
  EXPECT_EQ(form->TemplateDescLabel->text().toStdString(), TemplateDescription("Strong Password"));
  form->TemplatesComboBox->setCurrentIndex(1);
  EXPECT_EQ(form->TemplateDescLabel->text().toStdString(), TemplateDescription("Plain Password"));
  EXPECT_EQ(LayoutProblems(*form), Strings{});
  StubOpener opener;
  form->TemplatesComboBox->setCurrentIndex(3);
  QTest::mouseClick(form->TempPreviewBtn, Qt::LeftButton);
  EXPECT_EQ(opener.Opened(), Strings{base::TemplatesDir + "alpha/index.html"});
}

TEST_F(WizardTest, AnEmptyOrMissingTemplatesFolderGivesAnEmptyList) {
  for (bool missing : {false, true}) {
    if (missing) fs::remove(base::TemplatesDir);
    auto form = MakeForm();
    EXPECT_EQ(form->TemplatesComboBox->count(), 0);
    EXPECT_EQ(form->TemplatesComboBox->currentIndex(), -1);
    StubOpener opener;
    QTest::mouseClick(form->TempPreviewBtn, Qt::LeftButton);
    // Preview of no template: the templates folder, then "/index.html".
    EXPECT_EQ(opener.Opened(), Strings{base::TemplatesDir + "/index.html"});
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
  GoToPage(*form, 2);
  QWindow* window = form->windowHandle();
  QToolButton* eye = form->PassEyeBtn;
  auto accessibleName = [&] {
    return QAccessible::queryAccessibleInterface(eye)->text(QAccessible::Name).toStdString();
  };
  auto picture = [&] { return eye->icon().pixmap(16, 16).toImage(); };
  EXPECT_EQ(form->PassEdit->echoMode(), QLineEdit::Password);
  EXPECT_EQ(accessibleName(), "Show password");
  QImage hiddenPicture = picture();

  // The eye comes right after the field, and the keyboard works it.
  form->PassEdit->setFocus(Qt::TabFocusReason);
  QTest::keyClick(window, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), eye);
  QTest::keyClick(window, Qt::Key_Space);
  EXPECT_EQ(form->PassEdit->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(accessibleName(), "Hide password");
  EXPECT_NE(picture(), hiddenPicture);
  // Enter on the focused eye presses the eye, not Next.
  QTest::keyClick(window, Qt::Key_Return);
  EXPECT_EQ(VisiblePage(*form), 2);
  EXPECT_EQ(form->PassEdit->echoMode(), QLineEdit::Password);
  EXPECT_EQ(accessibleName(), "Show password");
  EXPECT_EQ(picture(), hiddenPicture);
  QTest::keyClick(window, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form->RadioButtonSrc) << "next in reading order";
  // Source hiding leaves the password alone, and the eye with it.
  QTest::mouseClick(form->RadioButtonSrc, Qt::LeftButton);
  EXPECT_FALSE(eye->isEnabled());
}

// Step Two warns of a short password under the field as it is typed, for
// every password template, in the same words as the batch mode, and the
// warning fits the page.
TEST_F(WizardTest, StepTwoWarnsOfAShortPasswordForEveryPasswordTemplate) {
  AddShippedTemplate("Strong Password");
  AddShippedTemplate("Plain Password");
  auto form = MakeForm();
  GoToPage(*form, 2);
  // The page shows the warning's first sentence and offers all of it.
  const std::string warning = lock::kWeakStrongPasswordWarning;
  EXPECT_FALSE(form->WeakPassLabel->isVisible()) << "nothing typed, nothing to warn of";
  QTest::keyClicks(form->PassEdit, "abc");
  EXPECT_TRUE(form->WeakPassLabel->isVisible());
  EXPECT_EQ(form->WeakPassLabel->text().toStdString(), warning.substr(0, warning.find(". ") + 1));
  EXPECT_EQ(form->WeakPassLabel->text().toStdString(), "Warning: the password is shorter than 12 characters.");
  EXPECT_EQ(form->WeakPassLabel->toolTip().toStdString(), warning);
  struct Case {
    const char* templateName;
    const char* password;
    bool warns;
  } cases[] = {
      {"Strong Password", "eleven char", true},
      {"Strong Password", "twelve chars", false},
      {"Strong Password", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true},
      {"Plain Password", "short", true},
      {"Plain Password", "twelve chars", false},
  };
  for (const Case& c : cases) {
    form->TemplatesComboBox->setCurrentIndex(form->TemplatesComboBox->findText(c.templateName));
    form->PassEdit->setText(QString::fromUtf8(c.password));
    EXPECT_EQ(form->WeakPassLabel->isVisible(), c.warns) << c.templateName << " " << c.password;
  }
  // Choosing the template after the password updates the warning too.
  form->PassEdit->setText("short");
  form->TemplatesComboBox->setCurrentIndex(form->TemplatesComboBox->findText("Strong Password"));
  EXPECT_TRUE(form->WeakPassLabel->isVisible());
  EXPECT_EQ(LayoutProblems(*form), Strings{});
}

TEST_F(WizardTest, EscapeDoesWhatExitDoes) {
  auto form = MakeForm();
  GoToPage(*form, 2);
  QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
}

// Each page's Alt letters, with the button row's, are all different, and a
// label's letter takes the user to the field it names.
TEST_F(WizardTest, AltLettersDoNotClashAndLabelsLeadToTheirFields) {
  AddShippedTemplate("Plain Password");
  auto form = MakeForm();
  for (int page = 0; page <= 4; ++page) {
    GoToPage(*form, page);
    std::vector<QChar> letters;
    for (QWidget* w : form->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      QString text;
      if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
      if (auto* label = qobject_cast<QLabel*>(w); label && label->buddy()) text = label->text();
      qsizetype amp = text.indexOf('&');
      if (amp >= 0 && amp + 1 < text.size()) letters.push_back(text[amp + 1].toLower());
    }
    std::sort(letters.begin(), letters.end());
    EXPECT_EQ(std::adjacent_find(letters.begin(), letters.end()), letters.end()) << "page " << page;
  }
  struct Case {
    int page;
    Qt::Key key;
    QWidget* field;
  } const cases[] = {{2, Qt::Key_W, form->PassEdit}, {3, Qt::Key_T, form->TemplatesComboBox},
                     {2, Qt::Key_O, form->RadioButtonSrc}, {2, Qt::Key_A, form->RadioButtonPwd}};
  for (const Case& c : cases) {
    GoToPage(*form, c.page);
    form->NextBtn->setFocus();
    QTest::keyClick(form->windowHandle(), c.key, Qt::AltModifier);
    EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() == c.field; }))
        << c.field->metaObject()->className();
  }
  EXPECT_TRUE(form->RadioButtonPwd->isChecked());
}

// Wherever the focus is, it is drawn: each control that takes the focus
// looks different with it, also when the wizard put it there.
TEST_F(WizardTest, EveryControlShowsWhereTheFocusIs) {
  AddShippedTemplate("Plain Password");
  auto form = MakeForm();
  form->ShowBtn->setEnabled(true);  // (only to look at it)
  for (int page = 0; page <= 4; ++page) {
    GoToPage(*form, page);
    for (QWidget* w : form->findChildren<QWidget*>()) {
      if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
      form->ExitBtn->setFocus(Qt::OtherFocusReason);
      if (w == form->ExitBtn) form->HelpBtn->setFocus(Qt::OtherFocusReason);
      QImage without = w->grab().toImage();
      w->setFocus(Qt::OtherFocusReason);
      ASSERT_EQ(QApplication::focusWidget(), w);
      auto* button = qobject_cast<QAbstractButton*>(w);
      EXPECT_NE(w->grab().toImage(), without)
          << "page " << page << ": " << w->metaObject()->className() << " "
          << (button ? button->text().toStdString() : std::string());
    }
  }
}

// When no browser starts, Help, Preview and Show say so and where the file
// is, instead of doing nothing visible.
TEST_F(WizardTest, NoBrowserSaysTheFileCouldNotBeOpenedAndWhereItIs) {
  AddShippedTemplate("Plain Password");
  auto form = MakeForm();
  DialogAnswers dialogs;
  dialogs.Open(site_ / "index.htm");
  QTest::mouseClick(form->SourceBtn, Qt::LeftButton);
  form->PassEdit->setText("pw");
  QTest::mouseClick(form->CrBtn, Qt::LeftButton);
  ASSERT_TRUE(form->ShowBtn->isEnabled());
  // Nothing to start: xdg-open fails, and nothing else is on PATH.
  testing_support::StubPrograms stubs(testing_support::StubPrograms::OnPath::Alone);
  stubs.Add("xdg-open");
  stubs.SetExit("xdg-open", 3);
  GoToPage(*form, 3);
  QTest::mouseClick(form->TempPreviewBtn, Qt::LeftButton);
  GoToPage(*form, 4);
  QTest::mouseClick(form->ShowBtn, Qt::LeftButton);
  QTest::mouseClick(form->HelpBtn, Qt::LeftButton);
  EXPECT_EQ(boxes_.texts(), (Strings{NotOpenedMessage(base::TemplatesDir + "Plain Password/index.html"),
                                     NotOpenedMessage(site_ / "index.htm"),
                                     NotOpenedMessage(app_ / "Manual/index.html")}));
}

}  // namespace

}  // namespace wizard
