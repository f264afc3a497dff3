#include "platform/Terminal.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>

namespace platform {

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void ShowProgressLine(const std::string& line) {
  // Carriage return and "erase to the end of the line" redraw in place.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
}

void EndProgressLine() {
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
}

bool ReadStandardInput(std::string& bytes) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  // What was read may be a password: no copy of it stays on the stack.
  ::explicit_bzero(buffer, sizeof buffer);
  return true;
}

}  // namespace platform
