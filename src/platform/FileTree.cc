#include "platform/FileTree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::SymbolicLink;
  return EntryKind::Other;
}

void WalkFolder(const std::string& root, const std::string& relative, std::vector<TreeEntry>& entries,
                std::vector<std::string>& unreadable) {
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    unreadable.push_back(relative);
    return;
  }
  std::vector<TreeEntry> here;
  while (struct dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    TreeEntry entry;
    entry.path = relative.empty() ? name : relative + "/" + name;
    switch (d->d_type) {
      case DT_REG: entry.kind = EntryKind::File; break;
      case DT_DIR: entry.kind = EntryKind::Directory; break;
      case DT_LNK: entry.kind = EntryKind::SymbolicLink; break;
      case DT_UNKNOWN: {
        // Some file systems do not say; lstat, which does not follow links, does.
        struct stat st;
        entry.kind = ::lstat((folder + "/" + name).c_str(), &st) == 0 ? KindOfMode(st.st_mode) : EntryKind::Other;
        break;
      }
      default: entry.kind = EntryKind::Other;
    }
    here.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(here.begin(), here.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
  for (TreeEntry& entry : here) {
    bool descend = entry.kind == EntryKind::Directory;
    std::string path = entry.path;
    entries.push_back(std::move(entry));
    if (descend) WalkFolder(root, path, entries, unreadable);
  }
}

}  // namespace

void WalkTree(const std::string& root, std::vector<TreeEntry>& entries, std::vector<std::string>& unreadable) {
  entries.clear();
  unreadable.clear();
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  WalkFolder(base, "", entries, unreadable);
}

std::string CanonicalPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) return std::string();
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool PathIsWithin(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  if (outer == "/") return !inner.empty() && inner[0] == '/';
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

bool EntryKindOf(const std::string& path, EntryKind& kind) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  kind = KindOfMode(st.st_mode);
  return true;
}

}  // namespace platform
