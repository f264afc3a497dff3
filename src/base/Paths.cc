#include "base/Paths.h"

#include "platform/Files.h"

namespace base {

namespace {

// Written only by InitPathsFrom; everyone else sees them through the const
// references below. A reference to a static object is bound before any code
// runs, so reading AppDir from another file's static initialiser is safe
// (it is only empty then).
std::string g_appDir;
std::string g_templatesDir;

}  // namespace

const std::string& AppDir = g_appDir;
const std::string& TemplatesDir = g_templatesDir;

void InitPaths() { InitPathsFrom(platform::ProgramPath()); }

void InitPathsFrom(const std::string& programPath) {
  g_appDir = ExtractFilePath(programPath);
  g_templatesDir = g_appDir + "Templates/";
}

std::string ExtractFilePath(const std::string& path) {
  size_t slash = path.find_last_of(platform::kFolderSeparators);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
  size_t slash = path.find_last_of(platform::kFolderSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
  size_t slash = path.find_last_of(platform::kFolderSeparators);
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}

}  // namespace base
