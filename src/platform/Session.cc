#include "platform/Session.h"

#include <unistd.h>

#include <cstdlib>

namespace platform {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

void EndProcessNow(int exitCode) { ::_exit(exitCode); }

}  // namespace platform
