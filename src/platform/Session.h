// The process in the user's session: what its environment says.
#pragma once

#include <string>

namespace platform {

// The value of the environment variable `name`; empty when it is unset.
std::string EnvironmentValue(const char* name);

}  // namespace platform
