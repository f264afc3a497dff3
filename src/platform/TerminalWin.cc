// Progress on the console window behind standard error, on Windows.
#include "platform/Terminal.h"

#include <windows.h>

#include <cstdio>

#include "platform/WideText.h"

namespace platform {

namespace {

// The width of the line drawn last, to blank what a shorter one leaves.
size_t LastWidth = 0;

void WriteConsole(const std::wstring& text) {
  DWORD written = 0;
  ::WriteConsoleW(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void ShowProgressLine(const std::string& line) {
  std::fflush(stderr);
  std::wstring wide = Widen(line);
  size_t width = wide.size();
  if (width < LastWidth) wide.append(LastWidth - width, L' ');
  LastWidth = width;
  WriteConsole(L"\r" + wide);
}

void EndProgressLine() {
  std::fflush(stderr);
  WriteConsole(L"\r" + std::wstring(LastWidth, L' ') + L"\r");
  LastWidth = 0;
}

bool ReadStandardInput(std::string& bytes) {
  bytes.clear();
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return true;  // no input: an empty one
  char buffer[1 << 14];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
      // The writer of a pipe closing its end is the end of the input.
      return ::GetLastError() == ERROR_BROKEN_PIPE;
    }
    if (got == 0) return true;
    bytes.append(buffer, got);
  }
}

}  // namespace platform
