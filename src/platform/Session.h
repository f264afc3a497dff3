// The process in the user's session: what its environment says.
#pragma once

#include <string>

namespace platform {

// The value of the environment variable `name`; empty when it is unset.
std::string EnvironmentValue(const char* name);

// Blanks a command-line argument in place, so that what other users see of
// the process from now on (ps, /proc/PID/cmdline) no longer shows it. What
// they could read while the program started cannot be taken back.
void ForgetArgument(char* argument);

}  // namespace platform
