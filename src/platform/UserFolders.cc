/*
 * Derives the state folder from environment variables alone, without checking that it exists.
 */
#include "platform/UserFolders.h"

#include <cstdlib>

namespace platform {

std::string UserStateFolder() {
  std::string folder;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    folder = state;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    folder = std::string(home) + "/.local/state";
  } else {
    return "";
  }
  // Both branches leave at least "/", so back() has a character.
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace platform
