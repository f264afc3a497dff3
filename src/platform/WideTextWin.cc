/*
 * Converts text between the program's UTF-8 and the wide strings of Windows calls, and turns Win32
 * error codes into wording or errno values. Both conversions call the system twice, first to size
 * the result, then to fill it. The path and message routines build on them, while the errno
 * mapping is a plain table.
 */
#include "platform/WideText.h"

#include <windows.h>

#include <cerrno>

namespace platform {

std::wstring Widen(const std::string& text) {
  // The system call rejects a length of 0, so empty text returns early.
  if (text.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // With an explicit input length, n counts no terminating NUL, so the string holds exactly the
  // converted characters.
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const wchar_t* text, size_t length) {
  if (length == 0) return std::string();
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), n, nullptr, nullptr);
  return narrow;
}

std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

std::wstring WidePath(const std::string& path) {
  std::wstring wide = Widen(path);
  // Separators change first, because the prefix turns off the system's own handling of "/".
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  // "C:\..." or "\\server\share\..." beyond MAX_PATH: the prefix makes the
  // system take the path as it stands, so it must be complete already.
  if (wide.size() >= MAX_PATH && wide.compare(0, 4, L"\\\\?\\") != 0) {
    if (wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
    // The prefix replaces the two leading backslashes: "\\server\share\f" becomes
    // "\\?\UNC\server\share\f".
    if (wide.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  }
  // A long relative path also ends here, without a prefix.
  return wide;
}

std::string SystemErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, hence the pointer's own address as argument and the LocalFree
  // below.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer) text = Narrow(buffer, n);
  if (buffer) ::LocalFree(buffer);
  // "Access is denied.\r\n" ends as "Access is denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "System error " + std::to_string(code);
  return text;
}

int ErrnoOfSystemError(unsigned long code) {
  switch (code) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EWOULDBLOCK;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EIO;
  }
}

}  // namespace platform
