// The tests of the window need the application object for their whole run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/Application.h"

// On an X server, Qt keeps its session-bus connection for the life of the
// process and never frees it; that is the toolkit's, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

// Prints the scaled window's measures (ApplicationTest.cc).
int ReportWizardScale();

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The window is driven off any screen unless the run names a platform
  // (the build lists the tests with no display at all).
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::unique_ptr<shell::TApplication> app = shell::CreateApplication(argc, argv);
  // Tests close windows; that must not end the application.
  app->setQuitOnLastWindowClosed(false);
  if (std::getenv("SEALDEX_WIZARD_REPORT_SCALE")) return ReportWizardScale();
  return RUN_ALL_TESTS();
}
