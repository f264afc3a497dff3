// File operations of the operating system. Everything above src/platform/
// reaches files through these routines; they report failure by their result
// and never throw or show anything. After a failure, LastFileError() says why.
//
// Durability policy, the same for every writer: a file that replaces or
// creates a named file is written in full to a temporary file in the target's
// folder, flushed to the disk, and only then given its name by one rename (or
// link); the folder is flushed after that, so that the name survives a power
// cut too. Readers therefore see the old file or the whole new one, never a
// part, at every instant, whatever happens to the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// A file descriptor (on Windows a HANDLE); kNoFile when no file is open.
#ifdef _WIN32
using FileHandle = intptr_t;
#else
using FileHandle = int;
#endif
constexpr FileHandle kNoFile = -1;

// The characters after which a path's next name begins: "/"; on Windows
// also "\" and the ":" of a drive.
#ifdef _WIN32
inline constexpr const char* kFolderSeparators = "/\\:";
#else
inline constexpr const char* kFolderSeparators = "/";
#endif

// Why the last failed routine of this file failed, as the system words it
// ("No space left on device"); empty when it did not say.
std::string LastFileError();
// `text`, followed by LastFileError() on a line of its own when there is one:
// the form of every message about a failed file operation.
std::string WithLastFileError(const std::string& text);
// Forgets the last failure, so that a caller can tell whether a routine that
// reports no reason of its own (a read that only yields 0) met one.
void ClearLastFileError();
// The same as an errno value (0: none; EWOULDBLOCK from TryLockFile: the
// lock is held by another).
int LastFileErrorNumber();

// Opens an existing ordinary file for reading (also through a link). Special
// files are refused without blocking: a FIFO or device never holds the open
// up. kNoFile on failure.
FileHandle OpenForRead(const std::string& path);
// Opens an existing file for reading and writing, without truncating it.
FileHandle OpenForReadWrite(const std::string& path);
// Creates a file for writing, emptying a file of that name; mode 0666 less umask.
FileHandle CreateForWrite(const std::string& path);
// Creates a new file for writing; fails when any file or link of that name
// exists (a link is never followed). Mode 0666 less umask.
FileHandle CreateExclusive(const std::string& path);
// Closes the file; false when the system reports that the close failed (for
// a written file: data may be lost). Closing kNoFile does nothing.
bool CloseFile(FileHandle file);

// Moves the file offset to `offset` bytes from the start; false on failure.
bool SeekFile(FileHandle file, uint64_t offset);
// Reads up to `size` bytes; the number read, 0 at the end, -1 on error.
// Interrupted reads are resumed.
int64_t ReadFile(FileHandle file, void* data, uint64_t size);
// Reads up to `size` bytes from `offset` on, without using or moving the
// file offset; the number read, 0 at the end, -1 on error.
int64_t ReadFileAt(FileHandle file, uint64_t offset, void* data, uint64_t size);
// Writes all `size` bytes; false when not all of them could be written.
bool WriteFile(FileHandle file, const void* data, uint64_t size);
// Appends the bytes from offset `from` of `in` to its end (`length` bytes, or
// all of them when `length` is negative) to `out` at its file offset; false
// on a read or write error, or when `in` ends before `length` bytes. The
// offset of `in` is not used.
bool CopyFileData(FileHandle in, uint64_t from, int64_t length, FileHandle out);
// The size of an open file; false when it cannot be read.
bool GetFileSize(FileHandle file, uint64_t& size);
// Flushes the file's data to the disk.
bool SyncFile(FileHandle file);
// Asks the system to start writing the file's data written so far to the
// disk, without waiting for it, so that a SyncFile that follows waits less.
// Only a hint: false when the system refused it, which loses nothing (the
// flush still writes and reports everything); a no-op where there is no
// such hint.
bool StartWriteBack(FileHandle file);
// Asks the file system to set aside room on the disk for the `length`
// bytes of the file from `offset` on, without changing its size, so that the
// writes that fill that room find it at once instead of a block at a time.
// Only a hint: false when the system refused it, which loses nothing; a
// no-op where there is no such hint. Room past the end that the writes do
// not fill stays set aside until TrimFile.
bool ReserveFileSpace(FileHandle file, uint64_t offset, uint64_t length);
// The size of a file, or of the writes ahead, from which ReserveFileSpace
// spares more than its call costs.
inline constexpr uint64_t kWorthReservingFrom = uint64_t{1} << 20;
// Cuts the file to `size` bytes, which gives back any room set aside past
// them.
bool TrimFile(FileHandle file, uint64_t size);
// Gives `to` the permission bits of `from`.
bool CopyFileMode(FileHandle from, FileHandle to);
// Takes the exclusive whole-file lock of the open file (advisory, held by
// this open file until it is closed); false at once when another holds it.
bool TryLockFile(FileHandle file);

// What identifies a file and tells whether it changed.
struct FileIdentity {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modified = 0, changed = 0;  // nanoseconds since the epoch
  unsigned mode = 0;                  // permission bits
  int64_t owner = -1, group = -1;     // user and group ids
  uint64_t links = 0;                 // names the file has (hard links)
  bool SameFile(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
  bool SameContent(const FileIdentity& o) const {
    return SameFile(o) && size == o.size && modified == o.modified && changed == o.changed;
  }
};
bool GetFileIdentity(FileHandle file, FileIdentity& identity);
// Of the file a path names (through links); false when there is none.
bool GetPathIdentity(const std::string& path, FileIdentity& identity);

enum class FileKind { Missing, Regular, Directory, Link, Other };
// What `path` names, through links (a dangling link is Link, not Missing).
FileKind KindOf(const std::string& path);
// What `path` itself is, a link being Link.
FileKind OwnKindOf(const std::string& path);

// True only for an existing regular file (also through a link), not a folder.
bool FileExists(const std::string& path);
// True for an existing folder.
bool DirectoryExists(const std::string& path);
// True when both paths name one existing file: the same device and inode,
// so another spelling, a symbolic or a hard link of a file count as the file.
bool SameFile(const std::string& a, const std::string& b);
// True when both paths name one entry of one folder: the same folder (by
// device and inode, whatever the spelling) and the same last name. Neither
// entry needs to exist.
bool SameDirectoryEntry(const std::string& a, const std::string& b);
// The absolute path of the file `path` names, every link resolved; empty
// when it cannot be resolved.
std::string RealPath(const std::string& path);

// The part of `path` from the last "." of its file name on, the dot
// included; empty when the name has no dot.
std::string ExtractFileExt(const std::string& path);

// How WriteFileAtomically puts the new file in place.
struct AtomicWriteOptions {
  // false: the new file only takes a name that is free at the moment it is
  // put in place; a file that appeared there meanwhile is kept (EEXIST).
  bool replace = true;
  // Permission bits of the new file; -1: 0666 less umask.
  int mode = -1;
  // Owner and group of the new file, given where the system lets the writer
  // give them (root; a group the writer belongs to); -1, or where it does
  // not, the writer's own, as for any new file.
  int64_t owner = -1, group = -1;
  // The last word before the new file takes its name; false abandons the
  // write (LastFileError() is then what the check left in errno, if any).
  std::function<bool()> beforeRename;
  // Work to do while the new file's data goes to the disk: started after
  // `produce`, before the wait for the flush. False abandons the write.
  std::function<bool()> whileFlushing;
  // false: the folder is not flushed after the rename; for a caller that
  // writes several files into one folder and flushes it once, itself.
  bool flushFolder = true;
  // How the new file's data goes to the disk before it takes its name
  // (true: it is there); empty: SyncFile. For a caller that writes many
  // files at once and flushes them together.
  std::function<bool(FileHandle)> flush;
  // Replacing only: told what the new file displaced from the name, once
  // the new file has it. The name is taken by an exchange, so that the file
  // that stood there at the last moment is still at hand: false puts it back
  // under its name, removes the new file and fails the write (`putBack` is
  // then set). Where the file system cannot exchange, the name is taken by a
  // plain rename and this is told nullptr: the displaced file is gone, and
  // false only fails the write, `renamed` set.
  std::function<bool(const FileIdentity* displaced)> acceptDisplaced;
  bool* putBack = nullptr;
  // Where the displaced file stays when it could neither be removed nor put
  // back: a hidden name that RemoveStaleTemporaries never removes.
  std::string* displacedKeptAt = nullptr;
  // Set to true once the new file has its name: a false result then means
  // that the folder could not be flushed, that the displaced file could not
  // be removed (see acceptDisplaced) or that it was refused without an exchange.
  bool* renamed = nullptr;
  // Told what the new file is once its data is on the disk, before it
  // takes its name: a caller that reads it again by its name can tell that it
  // is still the file written.
  FileIdentity* written = nullptr;
};
// Writes a new file at `path` with what `produce` writes into the handle it
// is given (false from it abandons the write), following the durability
// policy above. The handle is open for reading as well, so that a writer can
// read back what it wrote. The temporary file has no name while it is
// written where the file system allows (a kill leaves nothing), else a hidden
// name that RemoveStaleTemporaries recognises. On failure `path` is as it was
// and no temporary file is left. Threads that write at once make their
// unnamed files two at a time (on Linux), then write them side by side.
bool WriteFileAtomically(const std::string& path, const std::function<bool(FileHandle)>& produce,
                         const AtomicWriteOptions& options = {});
// The same for a text held in memory.
bool WriteFileAtomically(const std::string& path, const std::string& bytes,
                         const AtomicWriteOptions& options = {});
// Copies `from` to `to`, replacing `to`, through WriteFileAtomically; the
// copy keeps the source's permission bits.
bool CopyFileReplace(const std::string& from, const std::string& to, bool flushFolder = true);
// Removes the hidden temporary files that WriteFileAtomically left in
// `folder` when its process was killed or could not remove them; those of
// other running processes, and this process's writes under way, stay.
void RemoveStaleTemporaries(const std::string& folder);

// Reads a whole file into `bytes`.
bool ReadWholeFile(const std::string& path, std::string& bytes);
// Appends `bytes` to the end of the file at `path`, creating it (0666 less
// umask) when it does not exist, and flushes it to the disk.
bool AppendToFile(const std::string& path, const std::string& bytes);
// Creates `folder` and every missing folder above it; true when it exists
// afterwards.
bool CreateFolders(const std::string& folder);

// Gives the open ordinary file one more name, `path`, which must be free
// (EEXIST when it is not: nothing there is replaced). Where the file system
// or the system will not link it (another file system, no hard links, not
// allowed), false with that reason; the caller copies instead. The name is
// not flushed.
bool LinkOpenFile(FileHandle file, const std::string& path);
// Renames `from` to `to`; fails when `to` exists.
bool MoveFileNoReplace(const std::string& from, const std::string& to);
// Removes the file named `path` only when `accept` agrees with what it is at
// the last moment: the name is first moved to a hidden name in its folder,
// the file found there is given to `accept`, and it is then unlinked, or put
// back under `path` when `accept` says no (false, `refused` set). When it
// cannot be put back (another file took the name meanwhile), it stays under
// the hidden name, which `keptAt` receives and which RemoveStaleTemporaries
// never removes.
bool RemoveFileIfAccepted(const std::string& path, const std::function<bool(const FileIdentity&)>& accept,
                          bool& refused, std::string& keptAt);
// Renames `from` to `to` in one step, replacing `to`.
bool RenameReplace(const std::string& from, const std::string& to);
bool DeleteFile(const std::string& path);
// Creates a folder (mode 0777 less umask); false when it exists or fails.
bool CreateDirectory(const std::string& path);
// Flushes a folder's entries (the names renamed or created in it) to the disk.
bool SyncFolder(const std::string& folder);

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
