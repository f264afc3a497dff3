// The tests of the window need the application object for their whole run.
#include <gtest/gtest.h>

#include "shell/Application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<TApplication> app = CreateApplication(argc, argv);
  return RUN_ALL_TESTS();
}
