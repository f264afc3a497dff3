// Whole folder trees: listing them to any depth, creating folder chains,
// comparing where paths really lead, and flushing many files of a tree to
// the disk together.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Files.h"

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

// Flushes to the disk for a team of threads that each write files and then
// need them durable before they go on (a page replaced only once its backup
// is on the disk). A flush asked for while team-mates are still busy waits
// for them, a moment at most; then one flush of the whole file system
// (syncfs), begun after every waiting request was made, answers them all.
// Where the system has no such flush (Windows), or it fails, each caller
// flushes its own file or folder as SyncFile and SyncFolder do and gets
// their result and reason. A caller that is answered true has its file's
// data, or its folder's names, on the disk.
class GroupFlush {
 public:
  // `members`: the threads of the team; each calls Leave when it has no
  // more to ask for a while, so that the others stop waiting for it.
  explicit GroupFlush(unsigned members);
  ~GroupFlush();
  GroupFlush(const GroupFlush&) = delete;
  GroupFlush& operator=(const GroupFlush&) = delete;
  // Takes the file system of `path` (or of its nearest existing folder
  // above) into the shared flushes, before any file there is written that
  // is to be flushed: the shared flush reports every write error on that
  // file system from this call on, so that none of a file's is missed. A
  // file or folder of a file system not watched is flushed on its own.
  // Called before the team's first request.
  void Watch(const std::string& path);
  // The data of an open file written to.
  bool File(FileHandle file);
  // The names created, renamed or removed in a folder.
  bool Folder(const std::string& folder);
  // The data of the file just named `path` and that name in its folder,
  // in one flush: where each is flushed alone, the file first.
  bool Named(const std::string& path);
  // File and Named at once: one shared flush for both where they lie on
  // one file system.
  bool FileAndNamed(FileHandle file, const std::string& path);
  // A folder's names, to be made durable by a shared flush that begins
  // from now on, without waiting for one: Settle, later, tells whether one
  // did (or makes one, or flushes the folder alone). A caller that goes on
  // with other work meanwhile finds its folder flushed by the flushes that
  // work asks for, with no flush of its own.
  struct Ticket {
    std::string folder;
    uint64_t device = 0;
    uint64_t after = 0;  // the first shared flush that takes it in
    bool alone = false;  // its file system could not be looked at: flushed alone
  };
  Ticket Later(const std::string& folder);
  bool Settle(const Ticket& ticket);
  void Leave();
  // A member that left takes part again.
  void Join();
  // Flushes of the whole file system made so far (for the benchmark).
  uint64_t SharedFlushes() const;

 private:
  struct Request;
  bool Ask(Request& request);
  // A request flushed on its own, as SyncFile and SyncFolder do.
  static bool FlushAlone(const Request& request);
  // A waiting request's condition variable, from storage that outlives
  // every request, so that a flush may wake the requests it answered after
  // it has let go of the mutex: a request woken while the flush still held
  // it would wake once more as soon as it was let go. Taken and given back
  // under the mutex.
  std::condition_variable* TakeWaker();
  void GiveBack(std::condition_variable* waker);
  mutable std::mutex mutex_;
  std::deque<std::condition_variable> wakers_;
  std::vector<std::condition_variable*> freeWakers_;
  unsigned members_;
  std::vector<Request*> pending_;
  // Per file system watched: its device and the folder opened for it.
  std::vector<std::pair<uint64_t, int>> watched_;
  bool flushing_ = false;
  uint64_t flushes_ = 0;
  // Shared flushes begun so far, and per file system the last one begun
  // that ended well and the last that failed.
  uint64_t begun_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> lastGood_, lastFailed_;
};

}  // namespace platform
