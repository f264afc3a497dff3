// Folder trees on Windows: listed through the wide find calls, links (reparse
// points: symbolic links and junctions) listed and never followed, and paths
// compared without regard to letter case, as the file system names them.
#include "platform/FileTree.h"

#include <windows.h>

#include <algorithm>

#include "platform/Files.h"
#include "platform/WideText.h"

namespace platform {

namespace {

// The link test comes first because junctions and folder links carry the directory attribute too;
// tested later, they would pass for folders and the walk would enter them. dwReserved0 holds a
// reparse tag only when the reparse attribute is set, hence the paired condition. Reparse points
// with other tags are classed by their remaining attributes.
EntryKind KindOfFind(const WIN32_FIND_DATAW& data) {
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT))
    return EntryKind::SymbolicLink;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Directory;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
  return EntryKind::File;
}

// Depth first: an entry is appended before its contents, so a parent precedes its children in
// `entries`. A folder that cannot be opened is still listed by its parent's pass, and its relative
// path goes to `unreadable` as well.
void WalkFolder(const std::string& root, const std::string& relative, std::vector<TreeEntry>& entries,
                std::vector<std::string>& unreadable) {
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(WidePath(folder + "/*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    unreadable.push_back(relative);
    return;
  }
  std::vector<TreeEntry> here;
  do {
    std::string name = Narrow(data.cFileName);
    if (name == "." || name == "..") continue;
    TreeEntry entry;
    entry.path = relative.empty() ? name : relative + "/" + name;
    entry.kind = KindOfFind(data);
    here.push_back(std::move(entry));
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  // The find calls promise no order, so each folder is sorted by the bytes of its paths;
  // upper-case ASCII letters come before lower-case ones.
  std::sort(here.begin(), here.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
  for (TreeEntry& entry : here) {
    bool descend = entry.kind == EntryKind::Directory;
    // Copied before the move below empties entry.path; the recursion still needs it.
    std::string path = entry.path;
    entries.push_back(std::move(entry));
    if (descend) WalkFolder(root, path, entries, unreadable);
  }
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// "C:/" and "//server/share" are whole paths; no trailing "/" is taken off them.
bool IsRoot(const std::string& path) {
  return (path.size() == 3 && path[1] == ':') || path == "/";
}

// An ordinal comparison, so the result does not depend on the user's locale. The -1 lengths make
// both texts end at their first NUL.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return ::CompareStringOrdinal(Widen(a).c_str(), -1, Widen(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

void WalkTree(const std::string& root, std::vector<TreeEntry>& entries, std::vector<std::string>& unreadable) {
  entries.clear();
  unreadable.clear();
  // "C:/docs/" is walked as "C:/docs", while "C:/" keeps its slash: "C:" alone would mean the
  // current folder of that drive.
  std::string base = root;
  while (base.size() > 1 && IsSeparator(base.back()) && !IsRoot(base)) base.pop_back();
  WalkFolder(base, "", entries, unreadable);
}

std::string CanonicalPath(const std::string& path) {
  // The full path, "." and ".." resolved by the system's rules; then the
  // longest part that exists with its links resolved, the rest as written.
  std::wstring wide = WidePath(path.empty() ? "." : path);
  // With no buffer the call returns the size needed including the NUL; the second call returns the
  // length without it. A second result not below the buffer size means the path did not fit, and
  // counts as failure.
  DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::string();
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return std::string();
  full.resize(n);
  std::string whole = Narrow(full);
  std::replace(whole.begin(), whole.end(), '\\', '/');
  std::string rest;
  std::string head = whole;
  // Moves one name at a time from `head` to `rest` until `head` resolves. For "C:/a/b/c" where
  // only "C:/a" exists, `rest` grows to "c", then "b/c", and is joined to the real path of "C:/a".
  for (;;) {
    std::string real = RealPath(head);
    if (!real.empty()) {
      std::string s = rest.empty() ? real : (real.back() == '/' ? real : real + "/") + rest;
      while (s.size() > 1 && s.back() == '/' && !IsRoot(s)) s.pop_back();
      return s;
    }
    size_t slash = head.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    rest = rest.empty() ? head.substr(slash + 1) : head.substr(slash + 1) + "/" + rest;
    head = head.substr(0, slash);
    if (head.size() == 2 && head[1] == ':') head += '/';
  }
  while (whole.size() > 1 && whole.back() == '/' && !IsRoot(whole)) whole.pop_back();
  return whole;
}

// The character after the shared part must be a separator: with outer "C:/data" the cut is 7, so
// "c:/Data/x" is within and "C:/database" is not. For outer "C:/" the cut is 2, leaving its slash
// to be matched by inner[2].
bool PathIsWithin(const std::string& inner, const std::string& outer) {
  if (EqualIgnoringCase(inner, outer)) return true;
  if (outer.empty()) return false;
  const bool outerEndsInSlash = IsSeparator(outer.back());
  const size_t cut = outerEndsInSlash ? outer.size() - 1 : outer.size();
  return inner.size() > cut + 1 && EqualIgnoringCase(inner.substr(0, cut), outer.substr(0, cut)) &&
         IsSeparator(inner[cut]);
}

// The find call reads the entry itself, so a final link is reported as a link and not as its
// target. It fails on a path with a trailing separator, hence the trimming. `kind` is left
// untouched when the result is false.
bool EntryKindOf(const std::string& path, EntryKind& kind) {
  WIN32_FIND_DATAW data;
  std::string trimmed = path;
  while (trimmed.size() > 1 && IsSeparator(trimmed.back()) && !IsRoot(trimmed)) trimmed.pop_back();
  HANDLE find = ::FindFirstFileW(WidePath(trimmed).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    // A drive's root has no entry of its own to find.
    const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Directory : EntryKind::File;
    return true;
  }
  ::FindClose(find);
  kind = KindOfFind(data);
  return true;
}

// Windows has no flush of a whole volume that an ordinary user may call:
// each file and folder is flushed on its own.
struct GroupFlush::Request {};

GroupFlush::GroupFlush(unsigned members) : members_(members) {}

GroupFlush::~GroupFlush() {}

void GroupFlush::Watch(const std::string&) {}

bool GroupFlush::File(FileHandle file) { return SyncFile(file); }

bool GroupFlush::Folder(const std::string& folder) { return SyncFolder(folder); }

// Nothing is flushed yet: the ticket only carries the folder to Settle, where the flush and any
// failure happen.
GroupFlush::Ticket GroupFlush::Later(const std::string& folder) {
  Ticket ticket;
  ticket.folder = folder;
  ticket.alone = true;
  return ticket;
}

bool GroupFlush::Settle(const Ticket& ticket) { return SyncFolder(ticket.folder); }

// Opened for writing as well, since Windows flushes a file's buffers only through a handle with
// write access. CloseFile stands first in the result so that the handle is closed even after a
// failed flush; the folder follows only when both succeeded. The slash stays on the folder, so
// "C:/a.txt" gives "C:/".
bool GroupFlush::Named(const std::string& path) {
  FileHandle file = OpenForReadWrite(path);
  if (file == kNoFile) return false;
  const bool synced = SyncFile(file);
  const size_t slash = path.find_last_of("/\\");
  return CloseFile(file) && synced && SyncFolder(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
}

// The open file goes first; if its flush fails, the named file and its folder are not flushed.
bool GroupFlush::FileAndNamed(FileHandle file, const std::string& path) { return SyncFile(file) && Named(path); }

// Nothing is flushed here, so the answer is false: true would promise data on the disk.
bool GroupFlush::Ask(Request&) { return false; }

bool GroupFlush::FlushAlone(const Request&) { return false; }

void GroupFlush::Leave() {}

void GroupFlush::Join() {}

// Stays 0 here, as no method above adds to the count.
uint64_t GroupFlush::SharedFlushes() const { return flushes_; }

}  // namespace platform
