#include "opener/Opener.h"

#include <vector>

#include "base/Paths.h"
#include "crash/Exceptions.h"
#include "platform/Desktop.h"
#include "platform/Process.h"

namespace opener {

bool OpenDocument(const std::string& path) {
  // The viewers take a leading "-" for one of their options; "./" keeps such
  // a name a file name without changing the file it names.
  std::string target = path.size() > 0 && path[0] == '-' ? "./" + path : path;

  // 1. The desktop's own "open" action.
  if (platform::OpenWithDesktop(target)) return true;

  // 2. The command registered for HTML files, with the path as its last
  // argument. The path stays one argument whatever it holds: the command is
  // split into words and the path appended after them, and nothing is run
  // through a shell. An empty command would make the document itself the
  // program to run; a document is never run, so that case goes on to the
  // fallback.
  std::vector<std::string> words;
  if (platform::SplitCommandLine(GetBrowserCommand(), words) && !words.empty()) {
    words.push_back(target);
    if (platform::StartProgram(words)) return true;
  }

  // 3. The system's browser. Nothing is left to try when it fails.
  return platform::StartProgram({platform::kFallbackViewer, target});
}

std::string GetBrowserCommand() {
  std::string command = "explorer";
  switch (platform::ReadDefaultCommand("text/html", command)) {
    case platform::DesktopCommand::None:
      return "explorer";
    case platform::DesktopCommand::NoExec:
      return std::string();
    case platform::DesktopCommand::WrongKind:
      // The value is named by its name, and the open command has none.
      throw crash::ERegistryException("Invalid data type for ''");
    case platform::DesktopCommand::Found:
      break;
  }
  return command;
}

bool ShowManual() { return OpenDocument(base::AppDir + "Manual/index.html"); }

bool PreviewTemplate(const std::string& templateName) {
  return OpenDocument(base::TemplatesDir + templateName + "/index.html");
}

}  // namespace opener
