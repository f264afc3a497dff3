#include "platform/MessageBox.h"

#include <cstdio>
#include <utility>

namespace platform {

namespace {

MessageBoxBackend& Backend() {
  static MessageBoxBackend backend;
  return backend;
}

}  // namespace

Answer ShowMessageBox(const MessageBoxRequest& request) {
  const MessageBoxBackend& backend = Backend();
  return backend ? backend(request) : ConsoleMessageBox(request);
}

void ShowErrorMessage(const std::string& text) {
  ShowMessageBox({text, "Error", Buttons::Ok, Icon::Error, false});
}

MessageBoxBackend SetMessageBoxBackend(MessageBoxBackend backend) {
  return std::exchange(Backend(), std::move(backend));
}

Answer ConsoleMessageBox(const MessageBoxRequest& request) {
  // Information goes with the program's normal output; errors, warnings and
  // questions go to standard error so that they are seen when output is piped.
  std::FILE* out = request.icon == Icon::Information ? stdout : stderr;
  std::fprintf(out, "%s: %s\n", request.caption.c_str(), request.text.c_str());
  if (request.buttons == Buttons::Ok) {
    std::fflush(out);
    return Answer::Ok;
  }
  std::fputs("[y/N] ", out);
  std::fflush(out);
  // One line is the answer, read up to a bound: an endless input without a
  // line break (a device, a wrong redirection) is No, not a growing buffer.
  constexpr size_t kLongestAnswer = 256;
  std::string line;
  int c = EOF;
  while (line.size() < kLongestAnswer && (c = std::getchar()) != EOF && c != '\n') line += static_cast<char>(c);
  if (line.empty() && c == EOF) {
    std::fputc('\n', out);
    return Answer::No;
  }
  if (c != '\n' && c != EOF) return Answer::No;
  return !line.empty() && (line[0] == 'y' || line[0] == 'Y') ? Answer::Yes : Answer::No;
}

}  // namespace platform
