// The leavenote program on Windows: its one question in a MessageBoxW, then
// RunLeavenote. Its arguments come from the wide command line, so an
// address in any script arrives whole.

#include <string>
#include <vector>

#include "leavenote/Leavenote.h"
#include "platform/WindowsMessageBox.h"
#include "shell/Startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = shell::CommandLineArguments(argc, argv);
  platform::InstallWindowsMessageBox();
  return leavenote::RunLeavenote(args);
}
