// File operations of the operating system. Everything above src/platform/
// reaches files through these routines; they report failure by their result
// and never throw or show anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A file descriptor; kNoFile when no file is open.
using FileHandle = int;
constexpr FileHandle kNoFile = -1;

// Opens an existing file for reading. Writers are not locked out (POSIX has
// no share modes); kNoFile on failure.
FileHandle OpenForRead(const std::string& path);
// Opens an existing file for reading and writing, without truncating it.
FileHandle OpenForReadWrite(const std::string& path);
// Creates a file for writing, emptying a file of that name; mode 0666 less umask.
FileHandle CreateForWrite(const std::string& path);
void CloseFile(FileHandle file);

// Moves the file offset to `offset` bytes from the start; false on failure.
bool SeekFile(FileHandle file, uint64_t offset);
// Reads up to `size` bytes; the number read, 0 at the end, -1 on error.
// Interrupted reads are resumed.
int64_t ReadFile(FileHandle file, void* data, uint64_t size);
// Writes all `size` bytes; false when not all of them could be written.
bool WriteFile(FileHandle file, const void* data, uint64_t size);
// The size of an open file; false when it cannot be read.
bool GetFileSize(FileHandle file, uint64_t& size);
// Flushes the file's data to the disk.
bool SyncFile(FileHandle file);
// Gives `to` the permission bits of `from`.
bool CopyFileMode(FileHandle from, FileHandle to);

// True only for an existing regular file (also through a link), not a folder.
bool FileExists(const std::string& path);
// True for an existing folder.
bool DirectoryExists(const std::string& path);
// True when both paths name one existing file: the same device and inode,
// so another spelling, a symbolic or a hard link of a file count as the file.
bool SameFile(const std::string& a, const std::string& b);

// Copies `from` to `to`, replacing `to`. The copy is written to a temporary
// file in the target's folder, flushed, and renamed over the target, so the
// target is either the old file or the whole copy, never a part.
bool CopyFileReplace(const std::string& from, const std::string& to);
// Renames `from` to `to`; fails when `to` exists.
bool MoveFileNoReplace(const std::string& from, const std::string& to);
// Renames `from` to `to` in one step, replacing `to`.
bool RenameReplace(const std::string& from, const std::string& to);
bool DeleteFile(const std::string& path);
// Creates a folder (mode 0777 less umask); false when it exists or fails.
bool CreateDirectory(const std::string& path);

struct DirEntry {
  std::string name;
  bool isDirectory = false;  // also through a symbolic link to a folder
  bool isHidden = false;     // the name begins with "."
};
// Lists a folder in the order the file system returns its entries, "." and
// ".." included; false when the folder cannot be opened.
bool ListDirectory(const std::string& path, std::vector<DirEntry>& entries);

// The full path of the running program's own file (/proc/self/exe).
std::string ProgramPath();

}  // namespace platform
