// The program's folders and the two values that shape the payload. The
// folders are fixed once at start-up by InitPaths and only read after that;
// the payload's line shape is a constant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The folder of the running program's file, ending in "/". Empty until
// InitPaths has run; read-only everywhere else.
extern const std::string& AppDir;
// AppDir followed by "Templates/"; set and read like AppDir.
extern const std::string& TemplatesDir;
// Page bytes per payload content line.
inline constexpr int32_t LineLength = 100;
// The payload's line end: CR LF, whatever the system's own line end.
inline constexpr std::string_view LineBreak = "\r\n";

// Sets AppDir and TemplatesDir from the running program's own path. Called
// once, at start-up, before anything reads them.
void InitPaths();
// The same from a given program path; what InitPaths does after asking the
// system for the path. Tests use it to place a program anywhere.
void InitPathsFrom(const std::string& programPath);

// The part of `path` up to and including its last "/" (empty without one;
// on Windows also "\\" or a drive's ":").
std::string ExtractFilePath(const std::string& path);
// The part of `path` after its last "/" (on Windows also "\\" or ":").
std::string ExtractFileName(const std::string& path);
// `path` with the extension of its file name replaced by `extension` (which
// includes its dot), or `extension` appended when the name has none.
std::string ChangeFileExt(const std::string& path, const std::string& extension);

}  // namespace base
