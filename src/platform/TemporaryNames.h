#pragma once
// The hidden names the file routines write under, and what both platforms'
// Files code shares about them. Inside the platform room only.

#include <string>
#include <vector>

namespace platform {

// Hidden temporary names carry the writer's process id, so that a later run
// can tell the leftovers of a killed writer from the files of a running one.
inline constexpr char kTemporaryPrefix[] = ".sealdex-";

// A fresh hidden name in `folder` (which ends with a separator or is empty):
// kTemporaryPrefix, this process's id, '-', a part unique in this process.
// Each platform's Files code defines it.
std::string TemporaryName(const std::string& folder);

// A hidden name that RemoveStaleTemporaries never takes for a leftover: for
// a file that must stay until someone looks at it.
std::string KeptName(const std::string& folder);

// The hidden names this process is writing right now, added while a write is
// under way and forgotten when this goes out of scope. A site is locked a few
// pages at a time, so one thread may clear a folder's leftovers while another
// thread's write there is under way: its names must stay.
class InFlightNames {
 public:
  InFlightNames() = default;
  InFlightNames(const InFlightNames&) = delete;
  InFlightNames& operator=(const InFlightNames&) = delete;
  ~InFlightNames();
  void Add(const std::string& path);

 private:
  std::vector<std::string> names_;
};

// True while a write of this process uses the hidden file name `name`.
bool IsInFlight(const std::string& name);

// The folder part of `path`, its separator kept; empty for a bare name.
// Each platform's Files code defines it.
std::string FolderOf(const std::string& path);

// Why the last file routine of this thread failed, kept across other calls
// and put back. Each platform's Files code defines both.
struct SavedFileError {
  int error = 0;
  unsigned long systemError = 0;
};
SavedFileError SaveFileError();
void RestoreFileError(const SavedFileError& saved);

}  // namespace platform
