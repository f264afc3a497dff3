// Leavenote: the question, what a Yes and a No open, the read error that
// escapes the opener; the Qt message boxes it shows them in; and
// the built program without a display.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "leavenote/Leavenote.h"
#include "platform/QtMessageBox.h"
#include "opener/fixtures/StubDesktop.h"

namespace leavenote {

using opener_testing::StubDesktop;
using platform::Answer;
using platform::Buttons;
using platform::Icon;
using platform::MessageBoxRequest;
using testing_support::ScriptedMessageBoxes;
using Words = std::vector<std::string>;

// fontconfig, loaded by Qt for the message boxes, keeps a cache that it never
// frees; that is not ours to fix, and it would fail every sanitizer run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// The folders of this build, where the test runner has not set them.
const bool kFoldersSet = [] {
  ::setenv("SEALDEX_BUILD_DIR", SEALDEX_TEST_BUILD_DIR, 0);
  ::setenv("SEALDEX_SOURCE_DIR", SEALDEX_TEST_SOURCE_DIR, 0);
  return true;
}();

const char kForm[] = "https://feedback.example/uninstall?app=Sealdex 1.11&from=\"setup\"";

void ExpectTheQuestion(const MessageBoxRequest& box) {
  EXPECT_EQ(box.text, "Would you fill out an uninstall feedback online form?");
  EXPECT_EQ(box.caption, "Uninstall");
  EXPECT_EQ(box.buttons, Buttons::YesNo);
  EXPECT_EQ(box.icon, Icon::Question);
  EXPECT_TRUE(box.topmost);
}

TEST(Leavenote, NoOpensNothing) {
  StubDesktop desktop;
  ScriptedMessageBoxes boxes({Answer::No});
  EXPECT_EQ(RunLeavenote({kForm}), 0);
  ASSERT_EQ(boxes.shown().size(), 1u);
  ExpectTheQuestion(boxes.shown()[0]);
  ASSERT_TRUE(StubDesktop::WaitForChildren());
  EXPECT_TRUE(desktop.Calls().empty());
}

TEST(Leavenote, YesOpensTheFirstArgumentOnly) {
  struct {
    Words args;
    std::string opened;
  } const cases[] = {
      {{kForm}, kForm},
      {{kForm, "--second-is-ignored"}, kForm},
      {{"FILE:///usr/share/doc/sealdex/feedback.html"}, "FILE:///usr/share/doc/sealdex/feedback.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opened);
    StubDesktop desktop;
    ScriptedMessageBoxes boxes({Answer::Yes});
    EXPECT_EQ(RunLeavenote(c.args), 0);
    ASSERT_EQ(boxes.shown().size(), 1u);
    ExpectTheQuestion(boxes.shown()[0]);
    ASSERT_TRUE(StubDesktop::WaitForChildren());
    EXPECT_EQ(desktop.Calls(), Words{"xdg-open"});
    EXPECT_EQ(desktop.Args("xdg-open"), Words{c.opened});
  }
}

// Anything but an http:, https: or file: address would reach the browser
// as a file of the current folder (./--help) or as an empty tab: it is not
// asked about, and the program says how it is used.
TEST(LeavenoteProgram, OpensOnlyAnAddressAndOtherwiseSaysHowItIsUsed) {
  const Words refused[] = {{}, {"--help"}, {"-h"}, {"feedback.html"}, {"javascript:alert(1)"}, {"http:"},
                           {"ftp://example.org/"}};
  for (const Words& args : refused) {
    StubDesktop desktop;
    ScriptedMessageBoxes boxes({Answer::Yes});
    EXPECT_EQ(RunLeavenote(args), kLeavenoteUsageError) << ::testing::PrintToString(args);
    EXPECT_TRUE(boxes.shown().empty());
    // The program says so even with no display to ask on.
    desktop.Env().Set("QT_QPA_PLATFORM", "xcb");
    std::vector<std::string> argv = {testing_support::BuildDir() + "/leavenote"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    EXPECT_EQ(testing_support::RunProgram(argv, "", output), 2);
    EXPECT_EQ(output, kLeavenoteUsage);
    ASSERT_TRUE(StubDesktop::WaitForChildren());
    EXPECT_TRUE(desktop.Calls().empty());
  }
  for (const char* address : {"http://a.example/", "HTTPS://a.example/f", "file:///tmp/form.html"})
    EXPECT_TRUE(TakesArguments({address})) << address;
}

TEST(Leavenote, TheOpenersReadErrorEndsWithOneAndItsMessage) {
  StubDesktop desktop;
  desktop.SetExit("xdg-open", 4);
  desktop.SetDefault("link.desktop");
  ScriptedMessageBoxes boxes({Answer::Yes});
  EXPECT_EQ(RunLeavenote({kForm}), 1);
  ASSERT_EQ(boxes.shown().size(), 2u);
  const MessageBoxRequest& error = boxes.shown()[1];
  EXPECT_EQ(error.text, "Invalid data type for ''");
  EXPECT_EQ(error.caption, "Leavenote");
  EXPECT_EQ(error.buttons, Buttons::Ok);
  EXPECT_EQ(error.icon, Icon::Error);
  ASSERT_TRUE(StubDesktop::WaitForChildren());
  EXPECT_EQ(desktop.Calls(), Words{"xdg-open"});  // the last fallback never runs
}

TEST(LeavenoteProgram, WithoutADisplaySaysSoInOneLineAndEndsWithCode1) {
  struct {
    const char* display;
    const char* says;
  } const cases[] = {
      {nullptr, "leavenote: no display to show the question on (DISPLAY is not set)\n"},
      {":4711", "leavenote: cannot open the display \":4711\"; the question needs a graphical "
                "desktop\n"},
  };
  for (const auto& c : cases) {
    StubDesktop desktop;  // its environment is put back with it
    desktop.Env().Set("QT_QPA_PLATFORM", "xcb");
    desktop.Env().Set("DISPLAY", c.display);
    std::string output;
    std::string program = testing_support::BuildDir() + "/leavenote";
    EXPECT_EQ(testing_support::RunProgram({program, kForm}, "", output), 1);
    EXPECT_EQ(output, c.says);
    EXPECT_TRUE(desktop.Calls().empty());
  }
}

// ---------------------------------------------------------------------------
// The Qt message boxes, answered by a timer that finds the open box

class QtMessageBoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QApplication::instance()) {
      static int argc = 1;
      static char name[] = "test_leavenote";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);  // lives as long as the test program
    }
  }

  // Shows `request` through the Qt backend; `answer` is called with the box
  // once it is on screen and must close it.
  Answer ShowAndAnswer(const MessageBoxRequest& request, std::function<void(QMessageBox*)> answer) {
    QTimer poll;
    bool answered = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && !answered) {
          answered = true;
          answer(box);
        }
      }
    });
    poll.start(5);
    return platform::QtMessageBox(request);
  }
};

TEST_F(QtMessageBoxTest, ShowsTheRequestAndReturnsTheAnswer) {
  struct {
    MessageBoxRequest request;
    QMessageBox::StandardButton click;  // NoButton: the box is closed instead
    Answer answer;
  } const cases[] = {
      {{kFeedbackQuestion, "Uninstall", Buttons::YesNo, Icon::Question, true}, QMessageBox::Yes,
       Answer::Yes},
      {{kFeedbackQuestion, "Uninstall", Buttons::YesNo, Icon::Question, true}, QMessageBox::No,
       Answer::No},
      {{kFeedbackQuestion, "Uninstall", Buttons::YesNo, Icon::Question, true},
       QMessageBox::NoButton, Answer::No},
      {{"<b>not bold</b> & so on", "Error", Buttons::Ok, Icon::Error, false}, QMessageBox::Ok,
       Answer::Ok},
      {{"Nothing to say", "Sealdex", Buttons::Ok, Icon::Information, false},
       QMessageBox::NoButton, Answer::Ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.text + " " + std::to_string(c.click));
    QString title, text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool onTop = false;
    Answer got = ShowAndAnswer(c.request, [&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
      format = box->textFormat();
      icon = box->icon();
      buttons = box->standardButtons();
      onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      if (c.click == QMessageBox::NoButton) box->close();
      else box->button(c.click)->click();
    });
    EXPECT_EQ(got, c.answer);
    EXPECT_EQ(title.toStdString(), c.request.caption);
    EXPECT_EQ(text.toStdString(), c.request.text);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(onTop, c.request.topmost);
    const QMessageBox::Icon icons[] = {QMessageBox::NoIcon, QMessageBox::Information,
                                       QMessageBox::Warning, QMessageBox::Critical,
                                       QMessageBox::Question};
    EXPECT_EQ(icon, icons[static_cast<int>(c.request.icon)]);
    EXPECT_EQ(buttons, c.request.buttons == Buttons::YesNo
                           ? QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No)
                           : QMessageBox::StandardButtons(QMessageBox::Ok));
  }
}

TEST_F(QtMessageBoxTest, LeavenoteAsksInAQtBoxAndOpensOnYes) {
  StubDesktop desktop;
  platform::MessageBoxBackend previous = platform::InstallQtMessageBox();
  QTimer poll;
  bool answered = false;
  QObject::connect(&poll, &QTimer::timeout, [&answered] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box && box->isVisible() && !answered) {
        answered = true;
        box->button(QMessageBox::Yes)->click();
      }
    }
  });
  poll.start(5);
  int code = RunLeavenote({kForm});
  platform::SetMessageBoxBackend(previous);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(StubDesktop::WaitForChildren());
  EXPECT_EQ(desktop.Args("xdg-open"), Words{kForm});
}

}  // namespace

}  // namespace leavenote
