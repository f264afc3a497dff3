/*
 * Reads the environment and main's arguments into strings of their own, and wipes an argument
 * where it lies.
 */
#include "platform/Session.h"

#include <cstdlib>
#include <cstring>

namespace platform {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

void ForgetArgument(char* argument) {
  // A plain memset could be optimised away as a dead store; explicit_bzero is not.
  if (argument != nullptr) ::explicit_bzero(argument, std::strlen(argument));
}

}  // namespace platform
