/*
 * Derives the program's folders from its own path and holds them in globals, which stay empty or
 * zero until InitPaths has run. The path helpers work on text alone and split at "/".
 */
#include "shell/Paths.h"

#include "platform/Files.h"

std::string AppDir;
std::string TemplatesDir;
int32_t LineLength = 0;
std::string LineBreak;

void InitPaths() { InitPathsFrom(platform::ProgramPath()); }

void InitPathsFrom(const std::string& programPath) {
  AppDir = ExtractFilePath(programPath);
  TemplatesDir = AppDir + "Templates/";
  LineLength = 100;
  LineBreak = "\r\n";
}

std::string ExtractFilePath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/page" with ".bak" becomes
  // "/a.b/page.bak".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}
