// The process in the user's session on Windows: the environment and the
// command line as the system holds them, in UTF-16, handed on as UTF-8.
#include "platform/Session.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "platform/WideText.h"

namespace platform {

std::string EnvironmentValue(const char* name) {
  std::wstring wide = Widen(name);
  DWORD n = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) return std::string();
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  value.resize(n);
  return Narrow(value);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // argv holds the arguments in the system's code page, where a name in
  // another script is lost; the wide command line holds them whole.
  (void)argc;
  (void)argv;
  std::vector<std::string> args;
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!split) return args;
  for (int i = 1; i < count; ++i) args.push_back(Narrow(split[i], wcslen(split[i])));
  ::LocalFree(split);
  return args;
}

void ForgetArgument(char* argument) {
  if (argument != nullptr) ::SecureZeroMemory(argument, std::strlen(argument));
  // The command line that other programs read from the process is the
  // system's wide copy: its last word (the password comes last) is blanked
  // there too.
  wchar_t* line = ::GetCommandLineW();
  if (!line) return;
  size_t length = wcslen(line);
  size_t end = length;
  while (end > 0 && (line[end - 1] == L' ' || line[end - 1] == L'\t')) --end;
  // Back to the start of the last word: a blank outside quotes before it.
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (line[i] == L'"') quoted = !quoted;
    if (!quoted && (line[i] == L' ' || line[i] == L'\t')) start = i + 1;
  }
  if (start == 0) return;  // the program's own name alone
  for (size_t i = start; i < end; ++i) line[i] = L' ';
}

}  // namespace platform
