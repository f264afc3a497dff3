// Windows only, inside src/platform: the program keeps every text and path
// in UTF-8; the system's wide (UTF-16) calls get them converted here, at the
// edge, so that names in any script pass through unchanged.
#pragma once

#include <string>

namespace platform {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Widen(const std::string& text);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text, size_t length);

// A path for the wide file calls: "/" turned into "\", and an absolute path
// of more than MAX_PATH characters given the "\\?\" prefix that lifts the
// limit.
std::wstring WidePath(const std::string& path);

// The system's wording of a Win32 error code, in UTF-8, without the line end.
std::string SystemErrorText(unsigned long code);

// The errno value that stands for a Win32 error code in the file interface
// (ENOENT, EEXIST, EACCES, ENOSPC, EWOULDBLOCK, ...; EIO for the rest).
int ErrnoOfSystemError(unsigned long code);

}  // namespace platform
