// The shell's services for showing documents on Windows: its "open" action
// (ShellExecuteW) and the open command the registry holds for HTML files.
#include "platform/Desktop.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <vector>

#include "platform/Process.h"
#include "platform/WideText.h"

namespace platform {

const char* const kFallbackViewer = "explorer.exe";

bool OpenWithDesktop(const std::string& path, int graceMs) {
  (void)graceMs;  // the shell answers at once; it does not run the viewer itself
  // Shell extensions that handle "open" may need COM on this thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring file = Widen(path);
  HINSTANCE result = ::ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) ::CoUninitialize();
  return reinterpret_cast<INT_PTR>(result) > 32;
}

DesktopCommand ReadDefaultCommand(const std::string& mimeType, std::string& command) {
  (void)mimeType;  // Windows registers by file type: the HTML file type's key
  HKEY key = nullptr;
  // Read access only: the command is read, never written, and a user who may
  // not write the machine's file types must still get it.
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, L"htmlfile\\shell\\open\\command", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return DesktopCommand::None;
  DWORD type = 0, size = 0;
  LONG rc = ::RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS || size == 0) {
    ::RegCloseKey(key);
    return DesktopCommand::NoExec;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    ::RegCloseKey(key);
    return DesktopCommand::WrongKind;
  }
  std::vector<wchar_t> value(size / sizeof(wchar_t) + 2, L'\0');
  DWORD got = static_cast<DWORD>((value.size() - 1) * sizeof(wchar_t));
  rc = ::RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &got);
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return DesktopCommand::NoExec;
  std::wstring text(value.data());  // up to the first NUL
  if (type == REG_EXPAND_SZ) {
    // "%ProgramFiles%\..." names no program until it is expanded.
    DWORD n = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    std::wstring expanded(n, L'\0');
    if (n > 0 && ::ExpandEnvironmentStringsW(text.c_str(), expanded.data(), n) == n) {
      expanded.resize(n - 1);
      text = expanded;
    }
  }
  if (text.find_first_not_of(L" \t") == std::wstring::npos) return DesktopCommand::NoExec;
  return ExecToCommand(Narrow(text), command) ? DesktopCommand::Found : DesktopCommand::WrongKind;
}

std::string FindDesktopFile(const std::string& desktopId) {
  (void)desktopId;  // Windows has no desktop files
  return std::string();
}

bool ExecToCommand(const std::string& exec, std::string& command) {
  // A registered open command: its words without the placeholders of the
  // document (%1, %L, %*), which the opener gives as a word of its own.
  std::vector<std::string> words;
  if (!SplitCommandLine(exec, words) || words.empty()) return false;
  command.clear();
  for (const std::string& word : words) {
    if (word == "%1" || word == "%L" || word == "%l" || word == "%*") continue;
    if (!command.empty()) command += ' ';
    command += QuoteWord(word);
  }
  return !command.empty();
}

}  // namespace platform
