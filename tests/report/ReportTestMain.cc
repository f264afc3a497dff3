// The report's tests need the application object for their whole run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/Application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::unique_ptr<shell::TApplication> app = shell::CreateApplication(argc, argv);
  app->setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
