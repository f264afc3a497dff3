// The road without arguments on Windows: the wizard window is not part of
// this build yet, and the program says so instead of starting nothing.
#include <cstdio>

#include "platform/MessageBox.h"
#include "shell/Main.h"

namespace shell {

int RunWizard(int& argc, char** argv) {
  (void)argc;
  (void)argv;
  platform::ShowErrorMessage(
      "The wizard is not in this build for Windows yet.\n"
      "Use the batch commands: sealdex --help lists them.");
  return 1;
}

}  // namespace shell
