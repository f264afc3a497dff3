// The error dialog with Qt Test: its controls in dialog units, its texts and
// fonts, the keyboard order, Escape, the buttons and their results, and
// "Send bugreport..." through stub mail programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "StubPrograms.h"
#include "crash/ErrorDialog.h"
#include "crash/ExceptionReport.h"

namespace crash {

using testing_support::TempDir;

namespace {

// The tags are there on purpose: the label must show them as they stand and not print the word in
// bold.
const char kFatal[] =
    "An application fatal error has occurred!\nException: <b>bold?</b>\n"
    "Sent by: QPushButton (std::runtime_error)\nThe exception has been logged to /x/sealdex.ERR";
// The lines end in CR LF here, while the trace box and the mail are both expected to hold bare
// line feeds.
const char kTrace[] = "Stack trace:\r\nPhysical Logical  Unit  (######) Routine\r\n"
                      "00001234 00000234 Main.cc (    7) Main.LockPage";

// The dialog's controls carry their decimal id as object name. A missing control, or one of
// another type, is recorded as a failure and returned as null. It can't be an ASSERT, which works
// only in functions that return void.
template <typename T>
T* Item(QWidget& dialog, int id) {
  T* item = dialog.findChild<T*>(QString::number(id));
  EXPECT_NE(item, nullptr) << id;
  return item;
}

// A dialog shown (not run modally), so that the test can drive it.
struct ShownDialog {
  TErrorDialog dialog{nullptr, kFatal, kTrace};
  ShownDialog() {
    // Focus and key presses depend on an active window: until the window system has made the
    // dialog active, QApplication::focusWidget() may still be null.
    dialog.show();
    dialog.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
  }
};

TEST(ErrorDialog, HasTheTemplatesControlsTextsAndSizesInDialogUnits) {
  ShownDialog shown;
  TErrorDialog& d = shown.dialog;
  EXPECT_EQ(d.windowTitle(), "Application error");
  QFont font = d.font();
  EXPECT_EQ(font.pointSize(), 8);
  // The expected geometry goes through the dialog's own conversion with the dialog's own font, so
  // these checks hold on any screen resolution and with any font substituted for the one asked
  // for.
  EXPECT_EQ(d.size(), TErrorDialog::DialogUnitsToPixels(font, 0, 0, 320, 156).size());
  EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(d.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(d.isModal());

  struct Control {
    int id;
    int x, y, width, height;
    const char* text;
  };
  const Control controls[] = {
      {kItemSend, 7, 55, 100, 16, "Send bugreport..."},
      {kItemContinue, 213, 55, 100, 16, "Continue execution"},
      {kItemTerminate, 110, 55, 100, 16, "Terminate the application"},
  };
  for (const Control& c : controls) {
    QPushButton* button = Item<QPushButton>(d, c.id);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), c.text);
    EXPECT_EQ(button->geometry(),
              TErrorDialog::DialogUnitsToPixels(font, c.x, c.y, c.width, c.height)) << c.id;
  }
  EXPECT_TRUE(Item<QPushButton>(d, kItemSend)->isDefault());

  QLabel* text = Item<QLabel>(d, kItemFatalText);
  EXPECT_EQ(text->geometry(), TErrorDialog::DialogUnitsToPixels(font, 43, 7, 270, 47));
  EXPECT_EQ(text->text(), kFatal);
  EXPECT_EQ(text->textFormat(), Qt::PlainText);  // a message is never markup

  QPlainTextEdit* trace = Item<QPlainTextEdit>(d, kItemTrace);
  EXPECT_EQ(trace->geometry(), TErrorDialog::DialogUnitsToPixels(font, 7, 75, 306, 74));
  EXPECT_EQ(trace->toPlainText().toStdString(),
            "Stack trace:\nPhysical Logical  Unit  (######) Routine\n"
            "00001234 00000234 Main.cc (    7) Main.LockPage");
  EXPECT_TRUE(trace->isReadOnly());
  // QFont holds only what was asked for. QFontInfo describes the font really in use, which may be
  // a substitute that is not fixed in pitch.
  QFontInfo traceFont(trace->font());
  EXPECT_TRUE(traceFont.fixedPitch()) << traceFont.family().toStdString();
  EXPECT_EQ(trace->lineWrapMode(), QPlainTextEdit::NoWrap);

  QLabel* icon = Item<QLabel>(d, kItemIcon);
  EXPECT_EQ(icon->pos(), TErrorDialog::DialogUnitsToPixels(font, 7, 7, 20, 20).topLeft());
  // Pixels divided by the screen's scale: a picture of 96 by 96 pixels at a ratio of 2 counts as
  // 48 by 48.
  EXPECT_EQ(icon->pixmap().deviceIndependentSize().toSize(), QSize(48, 48));
}

TEST(ErrorDialog, DialogUnitsFollowTheFont) {
  QFont small, large;
  small.setPointSize(8);
  large.setPointSize(16);
  QRect a = TErrorDialog::DialogUnitsToPixels(small, 0, 0, 320, 156);
  QRect b = TErrorDialog::DialogUnitsToPixels(large, 0, 0, 320, 156);
  // Twice the point size should give about twice the pixels, but glyph sizes are rounded, so the
  // test asks only for more than one and a half times.
  EXPECT_GT(b.width(), a.width() * 3 / 2);
  EXPECT_GT(b.height(), a.height() * 3 / 2);
  // 4 horizontal units are one average character, 8 vertical ones a line.
  QFontMetrics metrics(small);
  // With a height of 8 units the result must be exactly one line of the font. By the same rule the
  // dialog's 156 units are 19.5 lines, and its 320 units across are 80 average characters.
  EXPECT_EQ(TErrorDialog::DialogUnitsToPixels(small, 0, 0, 0, 8).height(), metrics.height());
}

TEST(ErrorDialog, FocusStartsOnSendAndTabFollowsTheTemplateOrderSkippingTheTrace) {
  ShownDialog shown;
  TErrorDialog& d = shown.dialog;
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) {
    // The name is noted before Tab is pressed, so the first entry is where the focus starts and
    // the fourth shows it back there. Three controls take the focus in all.
    order.push_back(QApplication::focusWidget()->objectName().toStdString());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"1002", "1004", "1003", "1002"}));
  EXPECT_TRUE(d.isVisible());
}

TEST(ErrorDialog, EscapeAndClosingDoNothingOnlyTheTwoButtonsEndIt) {
  ShownDialog shown;
  TErrorDialog& d = shown.dialog;
  // No button gives -7, so finding it afterwards proves that nothing set a result in between.
  d.setResult(-7);
  QTest::keyClick(&d, Qt::Key_Escape);
  // close() returns false when the widget ignores the close event.
  EXPECT_FALSE(d.close());
  // No control has this id, and such a command must not end the dialog either.
  d.Command(9999);
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(d.result(), -7);

  Item<QPushButton>(d, kItemTerminate)->click();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), 1);
  // Ending the dialog only hides it, so the same object can be shown again to try the other
  // button.
  d.show();
  QTest::mouseClick(Item<QPushButton>(d, kItemContinue), Qt::LeftButton);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), 0);
}

TEST(ErrorDialog, ShowErrorDialogReturnsTheButtonsResult) {
  for (auto [id, expected] : {std::pair{kItemTerminate, 1}, std::pair{kItemContinue, 0}}) {
    // ShowErrorDialog does not return until the dialog ends, so the key press is scheduled
    // beforehand and runs inside the dialog's own event loop. The id is copied into the lambda,
    // which runs later. The ASSERT leaves only the lambda, not the test.
    QTimer::singleShot(50, [id = id] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_NE(dialog, nullptr);
      QTest::keyClick(dialog->findChild<QPushButton*>(QString::number(id)), Qt::Key_Space);
    });
    EXPECT_EQ(ShowErrorDialog(nullptr, kFatal, kTrace), expected);
  }
}

// Stub mail programs alone on PATH, so that a program without a stub is
// missing.
class StubMail : public testing_support::StubPrograms {
 public:
  StubMail() : StubPrograms(OnPath::Alone) {}
  // Hides the base's Add, which takes no exit code. The exit code is how a stub plays a program
  // that takes the mail (0) or turns it down.
  void Add(const std::string& name, int exitCode) {
    StubPrograms::Add(name);
    SetExit(name, exitCode);
  }
  // The arguments a stub was called with; empty when it was not called.
  std::vector<std::string> Args(const std::string& name) const {
    return StubPrograms::Args(name).value_or(std::vector<std::string>{});
  }
};

TEST(ErrorDialog, SendHandsTheMailToTheMailProgramAndStaysOpen) {
  StubMail stubs;
  stubs.Add("xdg-email", 0);
  // Also given a stub, so that a fallback that should not happen is recorded and can be checked
  // below.
  stubs.Add("xdg-open", 0);
  ShownDialog shown;
  // The key goes to the dialog itself and not to a button, so this also covers the default button.
  QTest::keyClick(&shown.dialog, Qt::Key_Return);  // Enter presses "Send bugreport..."
  EXPECT_TRUE(shown.dialog.isVisible());
  // The body's CR LF become line feeds: xdg-email writes every line end as CR LF.
  EXPECT_EQ(stubs.Args("xdg-email"),
            (std::vector<std::string>{
                "--subject", "Orvane Sealdex bugreport", "--body",
                std::string("The following error occurred:\n\n") + kFatal +
                    "\n\nStack trace:\nPhysical Logical  Unit  (######) Routine\n"
                    "00001234 00000234 Main.cc (    7) Main.LockPage",
                SupportAddress}));
  EXPECT_TRUE(stubs.Args("xdg-open").empty());
}

TEST(ErrorDialog, WithoutAMailProgramTheMailtoAddressIsOpened) {
  // Two ways to have no mail program: xdg-email is there but fails, or it is not on PATH at all.
  // Both must end at xdg-open.
  for (bool present : {true, false}) {
    StubMail stubs;
    if (present) stubs.Add("xdg-email", 3);  // no mail program it knows
    stubs.Add("xdg-open", 0);
    // False says that xdg-email did not take the mail.
    EXPECT_EQ(SendBugReport(BugReportSubject, "body"), false);
    ShownDialog shown;
    Item<QPushButton>(shown.dialog, kItemSend)->click();
    Item<QPushButton>(shown.dialog, kItemSend)->click();  // again: the dialog stays
    EXPECT_TRUE(shown.dialog.isVisible());
    std::vector<std::string> opened = stubs.Args("xdg-open");
    // The address must carry the dialog's own texts, not the "body" of the direct call above.
    EXPECT_EQ(opened, std::vector<std::string>{BugReportMailto(kFatal, kTrace)}) << present;
  }
}

}  // namespace

}  // namespace crash
