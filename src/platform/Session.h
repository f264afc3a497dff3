// The process in the user's session: what its environment says, and ending
// it at once when it cannot go on.
#pragma once

#include <string>

namespace platform {

// The value of the environment variable `name`; empty when it is unset.
std::string EnvironmentValue(const char* name);

// Ends the process with `exitCode` at once: no destructors, no exit handlers,
// no flushing of buffered output (flush what must be seen first). For a
// process whose libraries are half set up and would abort on a normal exit.
[[noreturn]] void EndProcessNow(int exitCode);

}  // namespace platform
