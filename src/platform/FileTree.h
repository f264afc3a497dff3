// Whole folder trees: listing them to any depth, creating folder chains and
// comparing where paths really lead.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class EntryKind { File, Directory, SymbolicLink, Other };

struct TreeEntry {
  std::string path;  // relative to the root, "/" between folders
  EntryKind kind = EntryKind::Other;
};

// Lists every entry under `root` at any depth, sorted by path within each
// folder. Symbolic links are listed as links and never followed, so the walk
// cannot leave the tree or loop. Folders that cannot be read are named in
// `unreadable` (relative paths, "" for the root) and the walk goes on.
void WalkTree(const std::string& root, std::vector<TreeEntry>& entries,
              std::vector<std::string>& unreadable);

// The absolute path with every symbolic link, "." and ".." resolved as far
// as the path exists; the rest is appended as written. Empty on failure.
std::string CanonicalPath(const std::string& path);

// True when `inner` is `outer` or lies below it; both canonical paths.
bool PathIsWithin(const std::string& inner, const std::string& outer);

// The kind of what `path` names, without following a final symbolic link;
// false when nothing is there.
bool EntryKindOf(const std::string& path, EntryKind& kind);

}  // namespace platform
