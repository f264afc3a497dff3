#include "platform/Session.h"

#include <cstdlib>
#include <cstring>

namespace platform {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

void ForgetArgument(char* argument) {
  if (argument != nullptr) ::explicit_bzero(argument, std::strlen(argument));
}

}  // namespace platform
