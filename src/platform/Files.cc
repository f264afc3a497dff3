#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <semaphore>

#include "platform/FaultInjection.h"
#include "platform/TemporaryNames.h"

namespace platform {

namespace {

// Set by a routine that fails. kNotOrdinary stands for a file that is there
// but is no ordinary file, which the system has no errno for.
constexpr int kNotOrdinary = -1;
thread_local int LastError = 0;

// Records why the routine fails; returns `result` for a one-line return.
template <class T>
T Failed(T result, int error = errno) {
  LastError = error;
  return result;
}

// One counted step: false (errno set) when the fault seam fails it.
bool Step() { return !FileStepFails(); }

// Gives the open file `fd` the name `name`, never following a name to a
// file: straight from the descriptor where the kernel allows that to this
// process (with the capability, or for a file it opened itself on newer
// kernels), else through the descriptor's entry in /proc, a walk of that
// path each time. Once the first way has been refused and the second has
// worked, the first is no longer tried.
int LinkDescriptor(int fd, const char* name) {
  static std::atomic<bool> emptyPathRefused{false};
  if (!emptyPathRefused.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
    // Refused says ENOENT, as a missing folder of `name` does: the second
    // way tells them apart.
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) != 0) return -1;
  emptyPathRefused.store(true, std::memory_order_relaxed);
  return 0;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}


const char* FolderArg(const std::string& folder) { return folder.empty() ? "." : folder.c_str(); }

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}

int64_t Nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Closes without a step or a record, on paths that already failed.
void Discard(int fd) {
  if (fd >= 0) ::close(fd);
}

void Unlink(const std::string& path) {
  if (Step()) ::unlink(path.c_str());
}

bool UnlinkChecked(const std::string& path) { return (Step() && ::unlink(path.c_str()) == 0) || Failed(false); }

// After the exchange of WriteFileAtomically: the new file has the name and
// `temp` holds what stood there. Either that goes, or it comes back.
bool SettleDisplaced(const std::string& path, const std::string& temp, const AtomicWriteOptions& options) {
  FileIdentity displaced;
  struct stat st;
  bool looked = Step() && ::stat(temp.c_str(), &st) == 0;
  int error = errno;
  if (looked) {
    displaced.device = st.st_dev;
    displaced.inode = st.st_ino;
    displaced.size = static_cast<uint64_t>(st.st_size);
    displaced.modified = Nanoseconds(st.st_mtim);
    displaced.changed = Nanoseconds(st.st_ctim);
    displaced.mode = st.st_mode & 07777;
    displaced.owner = st.st_uid;
    displaced.group = st.st_gid;
    displaced.links = st.st_nlink;
  }
  if (looked && options.acceptDisplaced(&displaced)) {
    if (options.renamed) *options.renamed = true;
    // The displaced file's name must go: a second try for a passing error.
    if (!UnlinkChecked(temp) && !UnlinkChecked(temp)) {
      if (options.displacedKeptAt) *options.displacedKeptAt = temp;
      return false;
    }
    return !options.flushFolder || SyncFolder(FolderOf(path));
  }
  if (looked) error = 0;  // refused, not failed
  // Back as it was: the displaced file under its name, the new one gone.
  if (Step() && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    if (looked && options.putBack) *options.putBack = true;
    Unlink(temp);
    // Best effort: the file is back under its name either way.
    if (options.flushFolder) SyncFolder(FolderOf(path));
    return Failed(false, error);
  }
  error = looked ? errno : error;
  if (options.renamed) *options.renamed = true;
  std::string kept = KeptName(FolderOf(path));
  if (!(Step() && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0)) kept = temp;
  if (options.displacedKeptAt) *options.displacedKeptAt = kept;
  return Failed(false, error);
}

}  // namespace

std::string TemporaryName(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  char name[80];
  std::snprintf(name, sizeof name, "%s%ld-%x%lx.tmp", kTemporaryPrefix, static_cast<long>(::getpid()),
                ++counter, static_cast<unsigned long>(now.tv_nsec));
  return folder + name;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

SavedFileError SaveFileError() { return {LastError, 0}; }

void RestoreFileError(const SavedFileError& saved) { LastError = saved.error; }

std::string LastFileError() {
  if (LastError == kNotOrdinary) return "It is not an ordinary file.";
  return LastError == 0 ? std::string() : std::string(std::strerror(LastError));
}

std::string WithLastFileError(const std::string& text) {
  const std::string reason = LastFileError();
  return reason.empty() ? text : text + "\n" + reason;
}

void ClearLastFileError() { LastError = 0; }

int LastFileErrorNumber() { return LastError == kNotOrdinary ? EINVAL : LastError; }

FileHandle OpenForRead(const std::string& path) {
  if (!Step()) return Failed(kNoFile);
  // Without O_NONBLOCK the open of a FIFO waits for a writer.
  int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Failed(kNoFile);
  struct stat st;
  if (!Step() || ::fstat(fd, &st) != 0) {
    int error = errno;
    Discard(fd);
    return Failed(kNoFile, error);
  }
  if (!S_ISREG(st.st_mode)) {
    Discard(fd);
    return Failed(kNoFile, kNotOrdinary);
  }
  // Of the flags that F_SETFL sets, O_NONBLOCK was the only one opened with.
  ::fcntl(fd, F_SETFL, 0);
  return fd;
}

FileHandle OpenForReadWrite(const std::string& path) {
  if (!Step()) return Failed(kNoFile);
  int fd = OpenRetrying(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  return fd < 0 ? Failed(kNoFile) : fd;
}

FileHandle CreateForWrite(const std::string& path) {
  if (!Step()) return Failed(kNoFile);
  int fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  return fd < 0 ? Failed(kNoFile) : fd;
}

FileHandle CreateExclusive(const std::string& path) {
  if (!Step()) return Failed(kNoFile);
  // O_EXCL with O_CREAT fails on any existing name, a link included, so a
  // planted link cannot lead the write elsewhere.
  int fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  return fd < 0 ? Failed(kNoFile) : fd;
}

bool CloseFile(FileHandle file) {
  if (file == kNoFile) return true;
  if (!Step()) {
    int error = errno;
    ::close(file);
    return Failed(false, error);
  }
  // Linux frees the descriptor even when close reports an error; it must not
  // be closed again.
  return ::close(file) == 0 || errno == EINTR ? true : Failed(false);
}

bool SeekFile(FileHandle file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return Failed(false, EINVAL);
  if (!Step()) return Failed(false);
  return ::lseek(file, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset) || Failed(false);
}

int64_t ReadFile(FileHandle file, void* data, uint64_t size) {
  if (!Step()) return Failed(int64_t{-1});
  for (;;) {
    ssize_t n = ::read(file, data, size);
    if (n > 0 && FileStepAltersRead()) *static_cast<unsigned char*>(data) ^= 0x20;
    if (n >= 0) return n;
    if (errno != EINTR) return Failed(int64_t{-1});
  }
}

int64_t ReadFileAt(FileHandle file, uint64_t offset, void* data, uint64_t size) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return Failed(int64_t{-1}, EINVAL);
  if (!Step()) return Failed(int64_t{-1});
  for (;;) {
    ssize_t n = ::pread(file, data, size, static_cast<off_t>(offset));
    if (n > 0 && FileStepAltersRead()) *static_cast<unsigned char*>(data) ^= 0x20;
    if (n >= 0) return n;
    if (errno != EINTR) return Failed(int64_t{-1});
  }
}

bool WriteFile(FileHandle file, const void* data, uint64_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (!Step()) return Failed(false);
    ssize_t n = ::write(file, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(false);
    }
    p += n;
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

bool CopyFileData(FileHandle in, uint64_t from, int64_t length, FileHandle out) {
  if (from > static_cast<uint64_t>(INT64_MAX)) return Failed(false, EINVAL);
  off_t at = static_cast<off_t>(from);
  uint64_t left = length < 0 ? UINT64_MAX : static_cast<uint64_t>(length);
  // A large copy's room is found on the disk at once: ext4 otherwise books
  // it a block at a time as the copy fills the page cache, which costs a
  // quarter of the copy's time. (A copy cut short is a failed write, whose
  // file goes away with the room.)
  if (length >= 0 && static_cast<uint64_t>(length) >= kWorthReservingFrom) {
    const off_t end = ::lseek(out, 0, SEEK_CUR);
    if (end >= 0) ReserveFileSpace(out, static_cast<uint64_t>(end), static_cast<uint64_t>(length));
    LastError = 0;
  }
  // The kernel copies without bringing the bytes through this process where
  // it can; otherwise they go through a buffer.
  bool inKernel = true;
  // Not cleared: only what pread fills is ever written, and a small file
  // (a template's script copied beside each folder's pages) touches only
  // the room it needs.
  constexpr size_t kBufferSize = 1 << 20;
  std::unique_ptr<char[]> buffer;
  while (left > 0) {
    if (!Step()) return Failed(false);
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, 1 << 30));
    ssize_t n;
    if (inKernel) {
      n = ::copy_file_range(in, &at, out, nullptr, chunk, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        inKernel = false;
        buffer.reset(new char[kBufferSize]);
        continue;
      }
    } else {
      n = ::pread(in, buffer.get(), std::min(chunk, kBufferSize), at);
      if (n > 0 && !WriteFile(out, buffer.get(), static_cast<uint64_t>(n))) return false;
      if (n > 0) at += n;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(false);
    }
    if (n == 0) return length < 0 || Failed(false, EIO);  // the file ended early
    left -= static_cast<uint64_t>(n);
  }
  return true;
}

bool GetFileSize(FileHandle file, uint64_t& size) {
  struct stat st;
  if (!Step() || ::fstat(file, &st) != 0) return Failed(false);
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool SyncFile(FileHandle file) { return (Step() && ::fsync(file) == 0) || Failed(false); }

bool StartWriteBack(FileHandle file) {
  return (Step() && ::sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE) == 0) || Failed(false);
}

bool ReserveFileSpace(FileHandle file, uint64_t offset, uint64_t length) {
  if (offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX) - offset)
    return Failed(false, EINVAL);
  if (!Step()) return Failed(false);
  int r;
  do r = ::fallocate(file, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
  while (r != 0 && errno == EINTR);
  return r == 0 || Failed(false);
}

bool TrimFile(FileHandle file, uint64_t size) {
  if (size > static_cast<uint64_t>(INT64_MAX)) return Failed(false, EINVAL);
  if (!Step()) return Failed(false);
  int r;
  do r = ::ftruncate(file, static_cast<off_t>(size));
  while (r != 0 && errno == EINTR);
  return r == 0 || Failed(false);
}

bool CopyFileMode(FileHandle from, FileHandle to) {
  struct stat st;
  if (!Step() || ::fstat(from, &st) != 0) return Failed(false);
  return (Step() && ::fchmod(to, st.st_mode & 07777) == 0) || Failed(false);
}

bool TryLockFile(FileHandle file) {
  if (!Step()) return Failed(false);
  int r;
  do r = ::flock(file, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  return r == 0 || Failed(false);
}

namespace {

void FillIdentity(const struct stat& st, FileIdentity& identity) {
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = static_cast<uint64_t>(st.st_size);
  identity.modified = Nanoseconds(st.st_mtim);
  identity.changed = Nanoseconds(st.st_ctim);
  identity.mode = st.st_mode & 07777;
  identity.owner = st.st_uid;
  identity.group = st.st_gid;
  identity.links = st.st_nlink;
}

}  // namespace

bool GetFileIdentity(FileHandle file, FileIdentity& identity) {
  struct stat st;
  if (!Step() || ::fstat(file, &st) != 0) return Failed(false);
  FillIdentity(st, identity);
  return true;
}

bool GetPathIdentity(const std::string& path, FileIdentity& identity) {
  struct stat st;
  if (!Step() || ::stat(path.c_str(), &st) != 0) return Failed(false);
  FillIdentity(st, identity);
  return true;
}

FileKind KindOf(const std::string& path) {
  // The name itself first: most names asked about are no links, and one
  // that is missing (a backup still to be made) then costs one look.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return FileKind::Missing;
  if (!S_ISLNK(st.st_mode)) return KindOfMode(st.st_mode);
  return ::stat(path.c_str(), &st) == 0 ? KindOfMode(st.st_mode) : FileKind::Link;
}

FileKind OwnKindOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? KindOfMode(st.st_mode) : FileKind::Missing;
}

bool FileExists(const std::string& path) { return KindOf(path) == FileKind::Regular; }

bool DirectoryExists(const std::string& path) { return KindOf(path) == FileKind::Directory; }

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SameDirectoryEntry(const std::string& a, const std::string& b) {
  auto split = [](const std::string& path, std::string& folder, std::string& name) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    folder = FolderOf(trimmed);
    name = trimmed.substr(folder.size());
  };
  std::string folderA, nameA, folderB, nameB;
  split(a, folderA, nameA);
  split(b, folderB, nameB);
  if (nameA != nameB || nameA.empty()) return false;
  struct stat sa, sb;
  if (::stat(FolderArg(folderA), &sa) != 0 || ::stat(FolderArg(folderB), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return Failed(std::string());
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::string ExtractFileExt(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return path.substr(dot);
}

bool WriteFileAtomically(const std::string& path, const std::function<bool(FileHandle)>& produce,
                         const AtomicWriteOptions& options) {
  const std::string folder = FolderOf(path);
  // An unnamed file in the target's folder: until it is linked in, nothing
  // of it can be seen, and a kill takes it away with the process.
  std::string temp;
  InFlightNames inFlight;
  // A file that is to get a mode of its own is made the owner's alone first:
  // whoever opened it while it was wider than that would keep reading it
  // after the mode below has narrowed it.
  const mode_t createMode = options.mode >= 0 ? 0600 : 0666;
  int fd = -1;
  if (Step()) {
    // Two new files at a time in this process. Making a file is where the
    // file system looks for a free inode, and many threads that make theirs
    // at the same moment spin in the kernel for the same locks on every
    // core: on ext4 without a journal, past every inode freed in the last
    // minutes, for as long as a few hundred microseconds each. Waiting here,
    // they sleep instead; two at once rarely wait at all when making a file
    // is quick.
    static std::counting_semaphore<2> creating(2);
    creating.acquire();
    fd = OpenRetrying(FolderArg(folder), O_TMPFILE | O_RDWR | O_CLOEXEC, createMode);
    const int error = errno;
    creating.release();
    errno = error;
  }
  if (fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Failed(false);
    // This file system has no unnamed files: a hidden name it is.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      temp = TemporaryName(folder);
      inFlight.Add(temp);
      fd = Step() ? OpenRetrying(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                 createMode)
                  : -1;
      if (fd < 0) LastError = errno;
      if (fd < 0 && LastError != EEXIST) return Failed(false);
    }
    if (fd < 0) return false;
  }
  auto abandon = [&](int error) {
    Discard(fd);
    if (!temp.empty()) Unlink(temp);
    return Failed(false, error);
  };
  LastError = 0;
  // The owner first: giving a file away clears its set-id bits, which the
  // mode below then sets as asked. Best effort, by design: a user who may not
  // give the file away still gets it written, as any editor's save would.
  if (options.owner >= 0 || options.group >= 0) {
    const auto id = [](int64_t v) { return v >= 0 ? static_cast<uid_t>(v) : static_cast<uid_t>(-1); };
    if (::fchown(fd, id(options.owner), static_cast<gid_t>(id(options.group))) != 0 && options.group >= 0)
      (void)::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(options.group));
  }
  if (options.mode >= 0 && !(Step() && ::fchmod(fd, static_cast<mode_t>(options.mode)) == 0)) return abandon(errno);
  if (!produce(fd)) return abandon(LastError);
  if (options.whileFlushing) {
    // Only a hint to start the write-back now; the flush below waits for it
    // and reports its errors.
    const int error = LastError;
    StartWriteBack(fd);
    LastError = error;
    if (!options.whileFlushing()) return abandon(LastError);
  }
  if (!(options.flush ? options.flush(fd) : SyncFile(fd))) return abandon(LastError);
  if (options.written && !GetFileIdentity(fd, *options.written)) return abandon(LastError);
  errno = 0;
  if (options.beforeRename && !options.beforeRename()) return abandon(errno);

  if (temp.empty()) {
    // Give the unnamed file a name: the target itself when it must be free,
    // else a hidden one that the rename below moves over the target.
    auto link = [&](const std::string& name) { return Step() && LinkDescriptor(fd, name.c_str()) == 0; };
    if (!options.replace) {
      if (!link(path)) return abandon(errno);
      if (!CloseFile(fd)) {
        fd = -1;
        temp = path;  // ours alone: nothing stood there before
        return abandon(LastError);
      }
      if (options.renamed) *options.renamed = true;
      return !options.flushFolder || SyncFolder(folder);
    }
    for (int attempt = 0; temp.empty() && attempt < 100; ++attempt) {
      std::string name = TemporaryName(folder);
      inFlight.Add(name);
      if (link(name)) temp = name;
      else if (errno != EEXIST) return abandon(errno);
    }
    if (temp.empty()) return abandon(EEXIST);
  }
  if (!CloseFile(fd)) {
    fd = -1;
    return abandon(LastError);
  }
  fd = -1;
  bool renamed;
  if (options.replace && options.acceptDisplaced) {
    int exchanged = Step() ? ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) : -1;
    if (exchanged == 0) return SettleDisplaced(path, temp, options);
    // Nothing to exchange with (the name is free), or a file system that
    // cannot: a plain rename, and nothing of the displaced file to look at.
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) return abandon(errno);
    if (!(Step() && ::rename(temp.c_str(), path.c_str()) == 0)) return abandon(errno);
    if (options.renamed) *options.renamed = true;
    if (!options.acceptDisplaced(nullptr)) return Failed(false, 0);
    return !options.flushFolder || SyncFolder(folder);
  }
  if (options.replace) {
    renamed = Step() && ::rename(temp.c_str(), path.c_str()) == 0;
  } else {
    renamed = Step() && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    if (!renamed && errno == EINVAL) {
      // A file system without the no-replace rename: a link fails on an
      // existing name just the same.
      renamed = Step() && ::link(temp.c_str(), path.c_str()) == 0;
      if (renamed) Unlink(temp);
    }
  }
  if (!renamed) return abandon(errno);
  if (options.renamed) *options.renamed = true;
  return !options.flushFolder || SyncFolder(folder);
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, const AtomicWriteOptions& options) {
  return WriteFileAtomically(
      path, [&](FileHandle out) { return WriteFile(out, bytes.data(), bytes.size()); }, options);
}

bool CopyFileReplace(const std::string& from, const std::string& to, bool flushFolder) {
  FileHandle in = OpenForRead(from);
  if (in == kNoFile) return false;
  FileIdentity source;
  bool ok = GetFileIdentity(in, source);
  AtomicWriteOptions options;
  options.mode = static_cast<int>(source.mode);
  options.flushFolder = flushFolder;
  ok = ok && WriteFileAtomically(to, [&](FileHandle out) { return CopyFileData(in, 0, -1, out); }, options);
  int error = LastError;
  CloseFile(in);  // read only: nothing can be lost by its close
  LastError = error;
  return ok;
}

void RemoveStaleTemporaries(const std::string& folder) {
  std::vector<DirEntry> entries;
  if (!ListDirectory(folder, entries)) return;
  const size_t prefix = sizeof kTemporaryPrefix - 1;
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const DirEntry& entry : entries) {
    if (entry.name.compare(0, prefix, kTemporaryPrefix) != 0) continue;
    char* end = nullptr;
    long pid = std::strtol(entry.name.c_str() + prefix, &end, 10);
    if (pid <= 0 || *end != '-') continue;
    if (IsInFlight(entry.name)) continue;
    if (pid == ::getpid() || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) Unlink(base + entry.name);
  }
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  FileHandle in = OpenForRead(path);
  if (in == kNoFile) return false;
  bytes.clear();
  uint64_t size = 0;
  bool ok = GetFileSize(in, size);
  if (ok) bytes.reserve(static_cast<size_t>(size));
  char buffer[1 << 16];
  for (int64_t n; ok && (n = ReadFile(in, buffer, sizeof buffer)) != 0;) {
    if (n < 0) ok = false;
    else bytes.append(buffer, static_cast<size_t>(n));
  }
  int error = LastError;
  CloseFile(in);
  LastError = error;
  return ok;
}

bool AppendToFile(const std::string& path, const std::string& bytes) {
  if (!Step()) return Failed(false);
  int fd = OpenRetrying(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return Failed(false);
  struct stat st;
  if (!Step() || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = S_ISREG(st.st_mode) ? errno : kNotOrdinary;
    Discard(fd);
    return Failed(false, error);
  }
  bool ok = WriteFile(fd, bytes.data(), bytes.size()) && SyncFile(fd);
  if (!ok) {
    int error = LastError;
    Discard(fd);
    return Failed(false, error);
  }
  return CloseFile(fd);
}

bool CreateFolders(const std::string& folder) {
  // Most often it is there already: one look then.
  if (DirectoryExists(folder)) return true;
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (!part.empty() && !DirectoryExists(part)) {
      if (!Step()) return Failed(false);
      if (::mkdir(part.c_str(), 0777) != 0 && !(errno == EEXIST && DirectoryExists(part))) return Failed(false);
    }
    if (slash == std::string::npos) return true;
  }
}

bool LinkOpenFile(FileHandle file, const std::string& path) {
  // Through the descriptor, so that the file linked is the one open, not
  // whatever a name may lead to meanwhile.
  return (Step() && LinkDescriptor(file, path.c_str()) == 0) || Failed(false);
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
  if (!Step()) return Failed(false);
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 || Failed(false);
}

bool RenameReplace(const std::string& from, const std::string& to) {
  return (Step() && ::rename(from.c_str(), to.c_str()) == 0) || Failed(false);
}

bool DeleteFile(const std::string& path) { return (Step() && ::unlink(path.c_str()) == 0) || Failed(false); }

bool CreateDirectory(const std::string& path) { return (Step() && ::mkdir(path.c_str(), 0777) == 0) || Failed(false); }

bool SyncFolder(const std::string& folder) {
  if (!Step()) return Failed(false);
  int fd = OpenRetrying(FolderArg(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed(false);
  if (!Step() || ::fsync(fd) != 0) {
    int error = errno;
    Discard(fd);
    return Failed(false, error);
  }
  return CloseFile(fd);
}

bool ListDirectory(const std::string& path, std::vector<DirEntry>& entries) {
  entries.clear();
  if (!Step()) return Failed(false);
  DIR* dir = ::opendir(FolderArg(path));
  if (!dir) return Failed(false);
  std::string base = path.empty() || path.back() == '/' ? path : path + "/";
  errno = 0;
  while (struct dirent* d = ::readdir(dir)) {
    DirEntry entry;
    entry.name = d->d_name;
    entry.isHidden = !entry.name.empty() && entry.name[0] == '.';
    if (d->d_type == DT_DIR) {
      entry.isDirectory = true;
    } else if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
      entry.isDirectory = DirectoryExists(base + entry.name);
    }
    entries.push_back(std::move(entry));
    errno = 0;
  }
  int error = errno;
  ::closedir(dir);
  return error == 0 || Failed(false, error);
}

std::string ProgramPath() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace platform
