// The process in the user's session: what its environment says.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The value of the environment variable `name`; empty when it is unset.
std::string EnvironmentValue(const char* name);

// The program's arguments after argument 0, in UTF-8, as the system handed
// them over: main's argv here; on Windows the wide command line split by
// the system's rules (argc and argv are the C runtime's code-page copy).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Blanks a command-line argument in place, so that what other users see of
// the process from now on (ps, /proc/PID/cmdline) no longer shows it. What
// they could read while the program started cannot be taken back.
void ForgetArgument(char* argument);

}  // namespace platform
