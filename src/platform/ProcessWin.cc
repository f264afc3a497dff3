// Starting other programs on Windows: CreateProcessW with a command line
// built word by word under the system's quoting rules, never cmd.exe, and
// the program found on PATH only (not in the current folder, where a
// document's folder could plant a program of the same name).
#include "platform/Process.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/WideText.h"

namespace platform {

namespace {

bool IsBlankW(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; }

// The full path of the program `name`: as it stands when it names a folder,
// else the first match on PATH (".exe" added when it has no extension).
std::wstring ProgramFile(const std::string& name) {
  std::wstring wide = Widen(name);
  if (wide.find_first_of(L"\\/:") != std::wstring::npos) return WidePath(name);
  wchar_t path[32768];
  DWORD n = ::GetEnvironmentVariableW(L"PATH", path, 32768);
  if (n == 0 || n >= 32768) return std::wstring();
  wchar_t found[MAX_PATH * 4];
  DWORD m = ::SearchPathW(path, wide.c_str(), L".exe", MAX_PATH * 4, found, nullptr);
  if (m == 0 || m >= MAX_PATH * 4) return std::wstring();
  return std::wstring(found, m);
}

std::wstring CommandLineOf(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& word : argv) {
    if (!line.empty()) line += ' ';
    line += QuoteWord(word);
  }
  return Widen(line);
}

// Starts the program; its standard output goes to `out` unless that is null.
bool Spawn(const std::vector<std::string>& argv, HANDLE out, PROCESS_INFORMATION& process) {
  if (argv.empty() || argv[0].empty()) return false;
  std::wstring program = ProgramFile(argv[0]);
  if (program.empty()) return false;
  std::wstring line = CommandLineOf(argv);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  if (out) {
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = out;
    start.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  return ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, out != nullptr,
                          CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &start, &process) != 0;
}

int ExitCodeOf(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

}  // namespace

bool SplitCommandLine(const std::string& line, std::vector<std::string>& words) {
  // The system's own splitting, as every program started with this line
  // reads it: quotes group, backslashes escape only before a quote, and the
  // first word (the program) takes no escapes at all.
  words.clear();
  std::wstring wide = Widen(line);
  size_t first = 0;
  while (first < wide.size() && IsBlankW(wide[first])) ++first;
  if (first == wide.size()) return true;  // blank: no words (the system would give its own name)
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(wide.c_str() + first, &count);
  if (!split) return false;
  for (int i = 0; i < count; ++i) words.push_back(Narrow(split[i], wcslen(split[i])));
  ::LocalFree(split);
  return true;
}

std::string QuoteWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
  // Backslashes double only where a quote follows them, the closing one
  // included; a quote inside is escaped.
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
    else quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

bool StartProgram(const std::vector<std::string>& argv) {
  PROCESS_INFORMATION process{};
  if (!Spawn(argv, nullptr, process)) return false;
  // Windows keeps no zombie: closing our handles lets it go.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (output) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return -1;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  }
  PROCESS_INFORMATION process{};
  const bool started = Spawn(argv, writeEnd, process);
  if (writeEnd) ::CloseHandle(writeEnd);
  if (!started) {
    if (readEnd) ::CloseHandle(readEnd);
    return -1;
  }
  ::CloseHandle(process.hThread);
  if (output) {
    output->clear();
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) output->append(buffer, n);
    ::CloseHandle(readEnd);
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  int code = ExitCodeOf(process.hProcess);
  ::CloseHandle(process.hProcess);
  return code;
}

RunOutcome RunProgramFor(const std::vector<std::string>& argv, int graceMs, int& exitCode) {
  PROCESS_INFORMATION process{};
  if (!Spawn(argv, nullptr, process)) return RunOutcome::NotStarted;
  ::CloseHandle(process.hThread);
  const DWORD waited = ::WaitForSingleObject(process.hProcess, graceMs < 0 ? 0 : static_cast<DWORD>(graceMs));
  RunOutcome outcome = RunOutcome::StillRunning;
  if (waited == WAIT_OBJECT_0) {
    exitCode = ExitCodeOf(process.hProcess);
    outcome = RunOutcome::Exited;
  }
  ::CloseHandle(process.hProcess);
  return outcome;
}

}  // namespace platform
