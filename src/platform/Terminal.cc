#include "platform/Terminal.h"

#include <unistd.h>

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

}  // namespace platform
