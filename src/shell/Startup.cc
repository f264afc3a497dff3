/*
 * Filters the program's arguments down to the non-empty ones, in order, and separately builds the
 * missing-display message from its inputs alone, leaving the printing to the caller.
 */
#include "shell/Startup.h"

#include <utility>

#include "platform/Session.h"

namespace shell {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (std::string& arg : platform::ProgramArguments(argc, argv))
    if (!arg.empty()) args.push_back(std::move(arg));
  return args;
}

std::string NoDisplayMessage(const DisplayNeed& need, const std::string& display) {
  // A std::string cannot be built from a null pointer, so a need without a hint must hold "", not
  // null.
  std::string program = need.program, shows = need.shows, hint = need.hint;
  if (!display.empty())
    return program + ": cannot open the display \"" + display + "\"; " + shows +
           " needs a graphical desktop" + (hint.empty() ? "" : " (" + hint + ")");
  return program + ": no display to show " + shows + " on (DISPLAY is not set)" +
         (hint.empty() ? "" : "; " + hint);
}

}  // namespace shell
