// The application object, the road without arguments and the scaling of the
// window by the screen's dots per inch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "crash/Exceptions.h"
#include "platform/WindowHints.h"
#include "shell/Application.h"
#include "base/Paths.h"
#include "wizard/MainFrm.h"

using testing_support::BuildDir;
using testing_support::RunProgram;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {


// An object whose handler lets an exception escape.
class Thrower : public QObject {
 public:
  explicit Thrower(int kind) : kind_(kind) {}
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    if (kind_ == 0) throw crash::ERegistryException("Invalid data type for ''");
    if (kind_ == 1) throw std::runtime_error("plain failure");
    throw 42;
  }

 private:
  int kind_;
};

TEST(ApplicationTest, AnExceptionThatEscapesAHandlerReachesOnExceptionAndTheLoopGoesOn) {
  shell::TApplication* app = shell::TApplication::Instance();
  ASSERT_NE(app, nullptr);
  struct Seen {
    QObject* sender;
    std::string what, className;
  };
  std::vector<Seen> seen;
  app->OnException = [&](QObject* sender, const std::exception& e) {
    auto* ours = dynamic_cast<const crash::Exception*>(&e);
    seen.push_back({sender, e.what(), ours ? ours->ClassName() : "-"});
  };
  Thrower registry(0), plain(1), odd(2);
  for (Thrower* t : {&registry, &plain, &odd}) {
    QEvent event(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(t, &event));
  }
  app->OnException = nullptr;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].sender, &registry);
  EXPECT_EQ(seen[0].what, "Invalid data type for ''");
  EXPECT_EQ(seen[0].className, "ERegistryException");
  EXPECT_EQ(seen[1].sender, &plain);
  EXPECT_EQ(seen[1].what, "plain failure");
  EXPECT_EQ(seen[2].sender, &odd);
  EXPECT_EQ(seen[2].className, "Exception");

  // With no handler installed the message goes to standard error.
  testing::internal::CaptureStderr();
  QEvent event(QEvent::User);
  QCoreApplication::sendEvent(&plain, &event);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sealdex: plain failure\n");

  // A posted event that raises is caught in the loop, which goes on.
  Thrower later(1);
  app->OnException = [&](QObject* sender, const std::exception&) {
    seen.push_back({sender, "", ""});
  };
  QCoreApplication::postEvent(&later, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  app->OnException = nullptr;
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].sender, &later);
}

TEST(ApplicationTest, WithoutADisplayTheWizardSaysSoInOneLineAndEndsWithCode1) {
  struct Case {
    const char* display;
    const char* says;
  };
  const Case cases[] = {
      {nullptr,
       "sealdex: no display to show the wizard on (DISPLAY is not set); run \"sealdex /?\" "
       "for the batch mode\n"},
      {":4711",
       "sealdex: cannot open the display \":4711\"; the wizard needs a graphical desktop "
       "(run \"sealdex /?\" for the batch mode)\n"},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.Set("QT_QPA_PLATFORM", nullptr);
    env.Set("WAYLAND_DISPLAY", nullptr);
    env.Set("DISPLAY", c.display);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{BuildDir() + "/sealdex"}, {BuildDir() + "/sealdex", ""}}) {
      std::string output;
      EXPECT_EQ(RunProgram(args, "", output), 1);
      EXPECT_EQ(output, c.says);
    }
  }
}

TEST(ApplicationTest, WithADisplayTheWizardOpensAndRunsUntilClosed) {
  // Nobody closes the window of this run: it is still running when the
  // timeout ends it (exit code 124), where a failed start would have ended
  // on its own.
  ScopedEnv env;
  env.Set("QT_QPA_PLATFORM", "offscreen");
  std::string output;
  EXPECT_EQ(RunProgram({"timeout", "3", BuildDir() + "/sealdex"}, "", output), 124) << output;
}

struct ScaledCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;
  QSize logical;       // the window's size in Qt's pixels
  double deviceRatio;  // Qt's own scaling
};

TEST(ScalingTest, TheWindowGrowsWithTheScreensDotsPerInch) {
  const ScaledCase cases[] = {
      {"96", {{"QT_FONT_DPI", "96"}}, QSize(485, 291), 1.0},
      // Qt scales by itself: the window keeps its logical size.
      {"120-qt", {{"QT_FONT_DPI", "120"}}, QSize(485, 291), 1.25},
      // Qt's scaling turned off: the window scales itself.
      {"120-own",
       {{"QT_FONT_DPI", "120"}, {"QT_ENABLE_HIGHDPI_SCALING", "0"}},
       QSize(606, 364),
       1.0},
  };
  for (const ScaledCase& c : cases) {
    ScopedEnv env;
    env.Set("QT_QPA_PLATFORM", "offscreen");
    for (const auto& [name, value] : c.env) env.Set(name, value);
    std::string output;
    std::string self = BuildDir() + "/tests/test_wizard";
    env.Set("SEALDEX_WIZARD_REPORT_SCALE", "1");
    ASSERT_EQ(RunProgram({self}, "", output), 0)
        << c.name << output;
    char expected[160];
    std::snprintf(expected, sizeof expected, "scale: window %dx%d ratio %.2f", c.logical.width(),
                  c.logical.height(), c.deviceRatio);
    EXPECT_NE(output.find(expected), std::string::npos) << c.name << "\n" << output;
    EXPECT_NE(output.find("layout problems: 0\n"), std::string::npos) << c.name << "\n" << output;
    // On the screen the window covers 485 by 291 times dpi / 96 device
    // pixels, by whichever of the two ways.
    if (c.logical == QSize(606, 364)) {
      EXPECT_NE(output.find("next 405,325 94x31"), std::string::npos) << output;
      EXPECT_NE(output.find("title font 29 notice font 15"), std::string::npos) << output;
    }
  }
}

TEST(WindowHintsTest, TheWindowManagerIsOfferedNoResizeOnX11) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xvfb-run is not installed";
  ScopedEnv env;
  env.Set("QT_QPA_PLATFORM", "xcb");
  env.Set("SEALDEX_WIZARD_REPORT_SCALE", "1");
  std::string output;
  ASSERT_EQ(RunProgram({"xvfb-run", "-a", "-s", "-screen 0 1024x768x24",
                        BuildDir() + "/tests/test_wizard"},
                       "", output),
            0)
      << output;
  EXPECT_NE(output.find("resize offered: no\n"), std::string::npos) << output;
  EXPECT_NE(output.find("layout problems: 0\n"), std::string::npos) << output;
}

}  // namespace

namespace wizard {
// What a person would find wrong on the window (MainFrmTest.cc).
std::vector<std::string> LayoutProblems(TMainForm& form);
}  // namespace wizard

// The child's part of the scaling test: run by the test program's main when
// SEALDEX_WIZARD_REPORT_SCALE is set, after the application object was made
// with the child's environment.
int ReportWizardScale() {
  TempDir app;
  base::InitPathsFrom(app / "sealdex");
  wizard::TMainForm form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) std::printf("the window was never shown\n");
  QRect next = form.NextBtn->geometry();
  std::printf("scale: window %dx%d ratio %.2f\n", form.width(), form.height(),
              form.devicePixelRatioF());
  std::printf("next %d,%d %dx%d\n", next.x(), next.y(), next.width(), next.height());
  std::printf("title font %d notice font %d\n", form.Label0->font().pixelSize(),
              form.CopyLabel->font().pixelSize());
  std::vector<std::string> problems = wizard::LayoutProblems(form);
  std::printf("layout problems: %zu\n", problems.size());
  for (const std::string& problem : problems) std::printf("  %s\n", problem.c_str());
  std::printf("resize offered: %s\n",
              platform::AdvertisesResize(form.windowHandle()) ? "yes" : "no");
  return 0;
}
