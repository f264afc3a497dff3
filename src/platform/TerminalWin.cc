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

}  // namespace platform
