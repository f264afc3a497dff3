// Message boxes on Windows. Without an installed backend a box goes to the
// console when the program has one (batch mode in a console window or with
// its output redirected), else to MessageBoxW. Console text is written as
// UTF-16 to a console, so that names in any script show as they are, and as
// UTF-8 bytes to a file or pipe.
#include "platform/MessageBox.h"

#include <windows.h>

#include <cstdio>
#include <utility>

#include "platform/WideText.h"
#include "platform/WindowsMessageBox.h"

namespace platform {

namespace {

MessageBoxBackend& Backend() {
  static MessageBoxBackend backend;
  return backend;
}

bool HasHandle(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

void Write(std::FILE* stream, DWORD which, const std::string& text) {
  std::fflush(stream);
  HANDLE h = ::GetStdHandle(which);
  DWORD mode = 0;
  if (h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode)) {
    std::wstring wide = Widen(text);
    DWORD written = 0;
    ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

Answer ShowMessageBox(const MessageBoxRequest& request) {
  const MessageBoxBackend& backend = Backend();
  if (backend) return backend(request);
  return HasHandle(STD_ERROR_HANDLE) ? ConsoleMessageBox(request) : WindowsMessageBox(request);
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
  const bool information = request.icon == Icon::Information;
  std::FILE* out = information ? stdout : stderr;
  const DWORD which = information ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  Write(out, which, request.caption + ": " + request.text + "\n");
  if (request.buttons == Buttons::Ok) return Answer::Ok;
  Write(out, which, "[y/N] ");
  // One line is the answer, read up to a bound: an endless input without a
  // line break is No, not a growing buffer.
  constexpr size_t kLongestAnswer = 256;
  std::string line;
  int c = EOF;
  while (line.size() < kLongestAnswer && (c = std::getchar()) != EOF && c != '\n') line += static_cast<char>(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty() && c == EOF) {
    Write(out, which, "\n");
    return Answer::No;
  }
  if (c != '\n' && c != EOF) return Answer::No;
  return !line.empty() && (line[0] == 'y' || line[0] == 'Y') ? Answer::Yes : Answer::No;
}

Answer WindowsMessageBox(const MessageBoxRequest& request) {
  UINT style = MB_TASKMODAL | MB_SETFOREGROUND;
  style |= request.buttons == Buttons::YesNo ? MB_YESNO : MB_OK;
  switch (request.icon) {
    case Icon::Information: style |= MB_ICONINFORMATION; break;
    case Icon::Warning: style |= MB_ICONWARNING; break;
    case Icon::Error: style |= MB_ICONERROR; break;
    case Icon::Question: style |= MB_ICONQUESTION; break;
    case Icon::None: break;
  }
  if (request.topmost) style |= MB_TOPMOST;
  const int answer = ::MessageBoxW(nullptr, Widen(request.text).c_str(), Widen(request.caption).c_str(), style);
  if (request.buttons == Buttons::Ok) return Answer::Ok;
  return answer == IDYES ? Answer::Yes : Answer::No;
}

MessageBoxBackend InstallWindowsMessageBox() { return SetMessageBoxBackend(WindowsMessageBox); }

}  // namespace platform
