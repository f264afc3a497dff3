// The program's folders and the two values that shape the payload, fixed once
// at start-up by InitPaths and read everywhere else.
#pragma once

#include <cstdint>
#include <string>

// The folder of the running program's file, ending in "/".
extern std::string AppDir;
// AppDir followed by "Templates/".
extern std::string TemplatesDir;
// Page bytes per payload content line (100).
extern int32_t LineLength;
// The payload's line end: CR LF.
extern std::string LineBreak;

// Sets the four values above from the running program's own path.
void InitPaths();
// The same from a given program path; what InitPaths does after asking the
// system for the path. Tests use it to place a program anywhere.
void InitPathsFrom(const std::string& programPath);

// The part of `path` up to and including its last "/" (empty without one).
std::string ExtractFilePath(const std::string& path);
// The part of `path` after its last "/".
std::string ExtractFileName(const std::string& path);
// `path` with the extension of its file name replaced by `extension` (which
// includes its dot), or `extension` appended when the name has none.
std::string ChangeFileExt(const std::string& path, const std::string& extension);
