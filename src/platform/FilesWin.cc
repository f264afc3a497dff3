// The file operations of Files.h on Windows: every path crosses to the wide
// (UTF-16) calls, a new file takes its name by one MoveFileExW with
// write-through after FlushFileBuffers, and a page that is read is opened
// with a share mode that lets nobody else write it.
#include "platform/Files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/FaultInjection.h"
#include "platform/TemporaryNames.h"
#include "platform/WideText.h"

// <windows.h> maps these names to its own wide calls.
#undef DeleteFile
#undef CreateDirectory

namespace platform {

namespace {

// Why the last routine failed: an errno value (what callers compare with)
// and, when the system said it, its own error code (whose wording the
// message shows). kNotOrdinary: a file that is there but no ordinary file.
constexpr int kNotOrdinary = -1;
thread_local int LastError = 0;
thread_local DWORD LastSystemError = 0;

// Records the system's last error; returns `result` for a one-line return.
template <class T>
T Failed(T result) {
  const DWORD code = ::GetLastError();
  LastSystemError = code;
  LastError = ErrnoOfSystemError(code);
  if (LastError == 0) LastError = EIO;
  return result;
}

// Records an errno value (a step failed by the fault seam, a check of ours).
template <class T>
T FailedWith(T result, int error) {
  LastSystemError = 0;
  LastError = error;
  return result;
}

// One counted step: false (errno set) when the fault seam fails it.
bool Step() { return !FileStepFails(); }

// What a FileHandle points to. Windows will not rename a file over one that
// is open, and a lock holds the page open (OpenForRead) until its locked
// page has taken the page's name. So the handles of files opened for reading
// are known here, and a rename over such a file of ours lets go of them
// first: the handle then stays valid for the caller as a released one,
// whose identity is the replaced file's (as a descriptor of the replaced
// file tells on Linux) and whose close does nothing more.
struct OpenFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool locked = false;  // holds the lock of TryLockFile: a page being locked
  bool released = false;
  FileIdentity identity;  // of a released file
};

std::mutex ReadersLock;
std::set<OpenFile*> Readers;

OpenFile* O(FileHandle file) { return reinterpret_cast<OpenFile*>(file); }
HANDLE H(FileHandle file) { return O(file)->handle; }
FileHandle F(HANDLE handle, bool reader = false) {
  if (handle == INVALID_HANDLE_VALUE) return kNoFile;
  OpenFile* open = new OpenFile;
  open->handle = handle;
  if (reader) {
    std::lock_guard<std::mutex> hold(ReadersLock);
    Readers.insert(open);
  }
  return reinterpret_cast<FileHandle>(open);
}
// Takes a file out of the readers before its handle is closed, so that a
// rename on another thread never sees a closed (or reused) handle there.
void Unregister(FileHandle file) {
  std::lock_guard<std::mutex> hold(ReadersLock);
  Readers.erase(O(file));
}
void Forget(FileHandle file) { delete O(file); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }


std::string FolderArg(const std::string& folder) { return folder.empty() ? "." : folder; }

// Closes without a step or a record, on paths that already failed.
void Discard(FileHandle file) {
  if (file == kNoFile) return;
  Unregister(file);
  if (!O(file)->released) ::CloseHandle(H(file));
  Forget(file);
}

void Unlink(const std::string& path) {
  if (Step()) ::DeleteFileW(WidePath(path).c_str());
}

// Others may read and rename or delete what we hold, never write it: a page
// being locked cannot change under the lock.
constexpr DWORD kShareReaders = FILE_SHARE_READ | FILE_SHARE_DELETE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileHandle Open(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  if (!Step()) return FailedWith(kNoFile, errno);
  HANDLE h = ::CreateFileW(WidePath(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  return h == INVALID_HANDLE_VALUE ? Failed(kNoFile) : F(h, access == GENERIC_READ);
}

// An open handle to what `path` names, for its attributes only (folders too);
// `follow` false keeps a final link (reparse point) itself.
HANDLE OpenForQuery(const std::string& path, bool follow) {
  return ::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

int64_t Nanoseconds(const LARGE_INTEGER& t) {
  // 100-nanosecond ticks since 1601.
  return (t.QuadPart - 116444736000000000LL) * 100;
}

bool FillIdentity(HANDLE h, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandle(h, &info)) return false;
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return false;
  identity.device = info.dwVolumeSerialNumber;
  identity.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  identity.modified = Nanoseconds(basic.LastWriteTime);
  identity.changed = Nanoseconds(basic.ChangeTime);
  // The one permission Windows keeps in the file itself: read-only.
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  identity.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : directory ? 0777 : 0666;
  identity.owner = identity.group = -1;
  identity.links = info.nNumberOfLinks;
  return true;
}

// "\\?\C:\a\b" or "\\?\UNC\server\share\a" as "C:/a/b" or "//server/share/a".
std::string PlainPath(std::wstring path) {
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) path = L"\\\\" + path.substr(8);
  else if (path.compare(0, 4, L"\\\\?\\") == 0) path = path.substr(4);
  std::string plain = Narrow(path);
  std::replace(plain.begin(), plain.end(), '\\', '/');
  return plain;
}

}  // namespace

std::string TemporaryName(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  char name[80];
  std::snprintf(name, sizeof name, "%s%lu-%x%llx.tmp", kTemporaryPrefix, ::GetCurrentProcessId(), ++counter,
                static_cast<unsigned long long>(now.QuadPart & 0xFFFFFFFF));
  return folder + name;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string();
  return path.substr(0, slash + 1);
}

SavedFileError SaveFileError() { return {LastError, LastSystemError}; }

void RestoreFileError(const SavedFileError& saved) {
  LastError = saved.error;
  LastSystemError = static_cast<DWORD>(saved.systemError);
}

std::string LastFileError() {
  if (LastError == kNotOrdinary) return "It is not an ordinary file.";
  if (LastSystemError != 0) return SystemErrorText(LastSystemError);
  return LastError == 0 ? std::string() : std::string(std::strerror(LastError));
}

std::string WithLastFileError(const std::string& text) {
  const std::string reason = LastFileError();
  return reason.empty() ? text : text + "\n" + reason;
}

void ClearLastFileError() {
  LastError = 0;
  LastSystemError = 0;
}

int LastFileErrorNumber() { return LastError == kNotOrdinary ? EINVAL : LastError; }

FileHandle OpenForRead(const std::string& path) {
  FileHandle file = Open(path, GENERIC_READ, kShareReaders, OPEN_EXISTING);
  if (file == kNoFile) {
    // A folder cannot be opened as a file: it is there, but no ordinary file.
    if (LastError == EACCES && DirectoryExists(path)) return FailedWith(kNoFile, kNotOrdinary);
    return kNoFile;
  }
  // A device (CON, NUL, a pipe) is no page.
  if (!Step()) {
    int error = errno;
    Discard(file);
    return FailedWith(kNoFile, error);
  }
  if (::GetFileType(H(file)) != FILE_TYPE_DISK) {
    Discard(file);
    return FailedWith(kNoFile, kNotOrdinary);
  }
  return file;
}

FileHandle OpenForReadWrite(const std::string& path) {
  return Open(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING);
}

FileHandle CreateForWrite(const std::string& path) {
  return Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
}

FileHandle CreateExclusive(const std::string& path) {
  // CREATE_NEW fails on any existing name, a link included.
  return Open(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW);
}

bool CloseFile(FileHandle file) {
  if (file == kNoFile) return true;
  if (!Step()) {
    int error = errno;
    Discard(file);
    return FailedWith(false, error);
  }
  Unregister(file);
  if (O(file)->released) {
    Forget(file);
    return true;
  }
  const bool closed = ::CloseHandle(H(file)) || Failed(false);
  Forget(file);
  return closed;
}

bool SeekFile(FileHandle file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return FailedWith(false, EINVAL);
  if (!Step()) return FailedWith(false, errno);
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(H(file), to, nullptr, FILE_BEGIN) || Failed(false);
}

int64_t ReadFile(FileHandle file, void* data, uint64_t size) {
  if (!Step()) return FailedWith(int64_t{-1}, errno);
  DWORD n = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(size, 1u << 30));
  if (!::ReadFile(H(file), data, chunk, &n, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return Failed(int64_t{-1});
  }
  if (n > 0 && FileStepAltersRead()) *static_cast<unsigned char*>(data) ^= 0x20;
  return n;
}

int64_t ReadFileAt(FileHandle file, uint64_t offset, void* data, uint64_t size) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return FailedWith(int64_t{-1}, EINVAL);
  if (!Step()) return FailedWith(int64_t{-1}, errno);
  // A read at an offset moves the file pointer of a handle opened for
  // synchronous work: it goes back to where the writes left it.
  LARGE_INTEGER zero{}, pointer{};
  if (!::SetFilePointerEx(H(file), zero, &pointer, FILE_CURRENT)) return Failed(int64_t{-1});
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(size, 1u << 30));
  const bool read = ::ReadFile(H(file), data, chunk, &n, &where) || ::GetLastError() == ERROR_HANDLE_EOF;
  const DWORD readError = ::GetLastError();
  if (!::SetFilePointerEx(H(file), pointer, nullptr, FILE_BEGIN)) return Failed(int64_t{-1});
  if (!read) {
    ::SetLastError(readError);
    return Failed(int64_t{-1});
  }
  if (n > 0 && FileStepAltersRead()) *static_cast<unsigned char*>(data) ^= 0x20;
  return n;
}

bool WriteFile(FileHandle file, const void* data, uint64_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (!Step()) return FailedWith(false, errno);
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(size, 1u << 30));
    if (!::WriteFile(H(file), p, chunk, &n, nullptr)) return Failed(false);
    if (n == 0) return FailedWith(false, EIO);
    p += n;
    size -= n;
  }
  return true;
}

bool CopyFileData(FileHandle in, uint64_t from, int64_t length, FileHandle out) {
  if (from > static_cast<uint64_t>(INT64_MAX)) return FailedWith(false, EINVAL);
  uint64_t at = from;
  uint64_t left = length < 0 ? UINT64_MAX : static_cast<uint64_t>(length);
  std::vector<char> buffer(1 << 20);
  while (left > 0) {
    if (!Step()) return FailedWith(false, errno);
    // A read at an offset, so the file pointer of `in` does not matter.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(left, buffer.size()));
    if (!::ReadFile(H(in), buffer.data(), chunk, &n, &where) && ::GetLastError() != ERROR_HANDLE_EOF)
      return Failed(false);
    if (n == 0) return length < 0 || FailedWith(false, EIO);  // the file ended early
    if (!WriteFile(out, buffer.data(), n)) return false;
    at += n;
    left -= n;
  }
  return true;
}

bool GetFileSize(FileHandle file, uint64_t& size) {
  if (!Step()) return FailedWith(false, errno);
  LARGE_INTEGER s;
  if (!::GetFileSizeEx(H(file), &s)) return Failed(false);
  size = static_cast<uint64_t>(s.QuadPart);
  return true;
}

bool SyncFile(FileHandle file) {
  if (!Step()) return FailedWith(false, errno);
  return ::FlushFileBuffers(H(file)) || Failed(false);
}

// Windows writes a file's data back on its own and has no call that only
// starts it: the flush does all of it.
bool StartWriteBack(FileHandle) { return true; }

// NTFS finds a file's room as it grows without the cost that the hint
// spares on Linux.
bool ReserveFileSpace(FileHandle, uint64_t, uint64_t) { return true; }

bool TrimFile(FileHandle file, uint64_t size) {
  if (size > static_cast<uint64_t>(INT64_MAX)) return FailedWith(false, EINVAL);
  if (!Step()) return FailedWith(false, errno);
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(H(file), FileEndOfFileInfo, &end, sizeof end) || Failed(false);
}

bool CopyFileMode(FileHandle from, FileHandle to) {
  // Only the read-only attribute is a permission of the file on Windows; a
  // copy that is being written must stay writable, so there is nothing to
  // carry over until it has its name.
  if (!Step()) return FailedWith(false, errno);
  FileIdentity identity;
  (void)to;
  return FillIdentity(H(from), identity) || Failed(false);
}

bool TryLockFile(FileHandle file) {
  if (!Step()) return FailedWith(false, errno);
  if (O(file)->released) return FailedWith(false, EBADF);
  // Windows' byte-range locks are binding: a lock on the page's bytes would
  // keep our own second handle (and every reader) out. The lock is taken on
  // one byte far beyond any file's end, which no read touches and every
  // other lock of the page asks for.
  OVERLAPPED where{};
  where.Offset = 0xFFFFFFFE;
  where.OffsetHigh = 0x7FFFFFFF;
  if (::LockFileEx(H(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    O(file)->locked = true;
    return true;
  }
  if (::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING) {
    LastSystemError = ERROR_LOCK_VIOLATION;
    LastError = EWOULDBLOCK;
    return false;
  }
  return Failed(false);
}

bool GetFileIdentity(FileHandle file, FileIdentity& identity) {
  if (!Step()) return FailedWith(false, errno);
  if (O(file)->released) {
    identity = O(file)->identity;
    return true;
  }
  return FillIdentity(H(file), identity) || Failed(false);
}

bool GetPathIdentity(const std::string& path, FileIdentity& identity) {
  if (!Step()) return FailedWith(false, errno);
  HANDLE h = OpenForQuery(path, true);
  if (h == INVALID_HANDLE_VALUE) return Failed(false);
  bool ok = FillIdentity(h, identity);
  if (!ok) Failed(false);
  ::CloseHandle(h);
  return ok;
}

FileKind KindOf(const std::string& path) {
  FileKind own = OwnKindOf(path);
  if (own != FileKind::Link) return own;
  HANDLE h = OpenForQuery(path, true);
  if (h == INVALID_HANDLE_VALUE) return FileKind::Link;  // leads nowhere
  FILE_BASIC_INFO basic;
  FileKind kind = FileKind::Other;
  if (::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    kind = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Directory : FileKind::Regular;
  ::CloseHandle(h);
  return kind;
}

FileKind OwnKindOf(const std::string& path) {
  if (path.empty()) return FileKind::Missing;
  // The reserved device names (CON, NUL, ...) are there in every folder.
  std::wstring wide = WidePath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::Missing;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(wide.c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      ::FindClose(find);
      if (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)
        return FileKind::Link;
    }
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::Other;
  HANDLE h = OpenForQuery(path, true);
  if (h == INVALID_HANDLE_VALUE) return FileKind::Regular;  // there, though we may not open it
  FileKind kind = ::GetFileType(h) == FILE_TYPE_DISK ? FileKind::Regular : FileKind::Other;
  ::CloseHandle(h);
  return kind;
}

bool FileExists(const std::string& path) { return KindOf(path) == FileKind::Regular; }

bool DirectoryExists(const std::string& path) { return KindOf(path) == FileKind::Directory; }

bool SameFile(const std::string& a, const std::string& b) {
  HANDLE ha = OpenForQuery(a, true);
  if (ha == INVALID_HANDLE_VALUE) return false;
  HANDLE hb = OpenForQuery(b, true);
  FileIdentity ia, ib;
  bool same = hb != INVALID_HANDLE_VALUE && FillIdentity(ha, ia) && FillIdentity(hb, ib) && ia.SameFile(ib);
  ::CloseHandle(ha);
  if (hb != INVALID_HANDLE_VALUE) ::CloseHandle(hb);
  return same;
}

bool SameDirectoryEntry(const std::string& a, const std::string& b) {
  auto split = [](const std::string& path, std::string& folder, std::string& name) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && IsSeparator(trimmed.back())) trimmed.pop_back();
    folder = FolderOf(trimmed);
    name = trimmed.substr(folder.size());
  };
  std::string folderA, nameA, folderB, nameB;
  split(a, folderA, nameA);
  split(b, folderB, nameB);
  if (nameA.empty()) return false;
  // Names differing only in letter case name one entry on Windows.
  if (::CompareStringOrdinal(Widen(nameA).c_str(), -1, Widen(nameB).c_str(), -1, TRUE) != CSTR_EQUAL)
    return false;
  return SameFile(FolderArg(folderA), FolderArg(folderB));
}

std::string RealPath(const std::string& path) {
  HANDLE h = OpenForQuery(path, true);
  if (h == INVALID_HANDLE_VALUE) return Failed(std::string());
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  }
  if (n == 0 || n >= buffer.size()) {
    Failed(0);
    ::CloseHandle(h);
    return std::string();
  }
  ::CloseHandle(h);
  buffer.resize(n);
  return PlainPath(buffer);
}

std::string ExtractFileExt(const std::string& path) {
  size_t slash = path.find_last_of("/\\:");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return path.substr(dot);
}

namespace {

// Lets go of this process's reading handles of the file at `path` (see
// OpenFile); true when there was one.
bool ReleaseReaders(const std::string& path) {
  HANDLE h = OpenForQuery(path, true);
  if (h == INVALID_HANDLE_VALUE) return false;
  FileIdentity target;
  const bool known = FillIdentity(h, target);
  ::CloseHandle(h);
  if (!known) return false;
  bool released = false;
  std::lock_guard<std::mutex> hold(ReadersLock);
  for (OpenFile* open : Readers) {
    FileIdentity identity;
    if (!open->locked || open->released || !FillIdentity(open->handle, identity) || !identity.SameFile(target))
      continue;
    open->identity = identity;
    ::CloseHandle(open->handle);
    open->handle = INVALID_HANDLE_VALUE;
    open->released = true;
    released = true;
  }
  return released;
}

// Puts the written file `temp` in place at `path` in one step: with the
// write-through flag the rename is on the disk when the call returns.
bool PutInPlace(const std::string& temp, const std::string& path, bool replace) {
  if (!Step()) return FailedWith(false, errno);
  const std::wstring from = WidePath(temp), to = WidePath(path);
  if (!replace) return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) || Failed(false);
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
  DWORD error = ::GetLastError();
  const auto busy = [&] { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; };
  // The page that a lock of this process holds: let go of it and rename again.
  if (busy() && ReleaseReaders(path)) {
    if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
    error = ::GetLastError();
  }
  // A file that someone reads for a moment (another page's lock comparing a
  // template file, a virus scanner) cannot be replaced during that moment:
  // a few tries, a short wait apart. A file that another program keeps open
  // stays as it is, and the write fails (ReplaceFileW is no way round it:
  // it is no single step, and may leave a file of its own behind).
  for (int attempt = 0; attempt < 40 && busy(); ++attempt) {
    ::Sleep(50);
    if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
    error = ::GetLastError();
  }
  ::SetLastError(error);
  return Failed(false);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::function<bool(FileHandle)>& produce,
                         const AtomicWriteOptions& options) {
  const std::string folder = FolderOf(path);
  // Windows has no unnamed files: the new file is written under a hidden
  // name in the target's folder and renamed when it is complete.
  std::string temp;
  InFlightNames inFlight;
  FileHandle file = kNoFile;
  for (int attempt = 0; file == kNoFile && attempt < 100; ++attempt) {
    temp = TemporaryName(folder);
    inFlight.Add(temp);
    file = CreateExclusive(temp);
    if (file == kNoFile && LastError != EEXIST) return false;
  }
  if (file == kNoFile) return false;
  auto abandon = [&](int error, DWORD systemError) {
    Discard(file);
    Unlink(temp);
    LastError = error;
    LastSystemError = systemError;
    return false;
  };
  ClearLastFileError();
  // Owner, group and permission bits have no counterpart to give a new file
  // here: it takes the folder's inherited access rules, as any saved file.
  if (!produce(file)) return abandon(LastError, LastSystemError);
  if (options.whileFlushing && !options.whileFlushing()) return abandon(LastError, LastSystemError);
  if (!(options.flush ? options.flush(file) : SyncFile(file))) return abandon(LastError, LastSystemError);
  if (options.written && !GetFileIdentity(file, *options.written)) return abandon(LastError, LastSystemError);
  errno = 0;
  if (options.beforeRename && !options.beforeRename()) return abandon(errno, 0);
  if (!CloseFile(file)) {
    file = kNoFile;
    return abandon(LastError, LastSystemError);
  }
  file = kNoFile;
  if (!PutInPlace(temp, path, options.replace)) return abandon(LastError, LastSystemError);
  if (options.renamed) *options.renamed = true;
  // Windows cannot exchange two names in one step: the name is taken by the
  // replacing move, and the caller is told that nothing of the displaced
  // file is left to look at.
  if (options.replace && options.acceptDisplaced && !options.acceptDisplaced(nullptr)) return FailedWith(false, 0);
  return !options.flushFolder || SyncFolder(folder);
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, const AtomicWriteOptions& options) {
  return WriteFileAtomically(
      path, [&](FileHandle out) { return WriteFile(out, bytes.data(), bytes.size()); }, options);
}

bool CopyFileReplace(const std::string& from, const std::string& to, bool flushFolder) {
  FileHandle in = OpenForRead(from);
  if (in == kNoFile) return false;
  AtomicWriteOptions options;
  options.flushFolder = flushFolder;
  bool ok = WriteFileAtomically(to, [&](FileHandle out) { return CopyFileData(in, 0, -1, out); }, options);
  int error = LastError;
  DWORD systemError = LastSystemError;
  CloseFile(in);  // read only: nothing can be lost by its close
  LastError = error;
  LastSystemError = systemError;
  return ok;
}

void RemoveStaleTemporaries(const std::string& folder) {
  std::vector<DirEntry> entries;
  if (!ListDirectory(folder, entries)) return;
  const size_t prefix = sizeof kTemporaryPrefix - 1;
  const std::string base = folder.empty() || IsSeparator(folder.back()) ? folder : folder + "/";
  for (const DirEntry& entry : entries) {
    if (entry.name.compare(0, prefix, kTemporaryPrefix) != 0) continue;
    char* end = nullptr;
    unsigned long pid = std::strtoul(entry.name.c_str() + prefix, &end, 10);
    if (pid == 0 || *end != '-') continue;
    if (IsInFlight(entry.name)) continue;
    bool ended = pid == ::GetCurrentProcessId();
    if (!ended) {
      HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
      if (!process) {
        ended = ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
      } else {
        DWORD code = 0;
        ended = ::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
        ::CloseHandle(process);
      }
    }
    if (ended) Unlink(base + entry.name);
  }
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  FileHandle in = OpenForRead(path);
  if (in == kNoFile) return false;
  bytes.clear();
  uint64_t size = 0;
  bool ok = GetFileSize(in, size);
  if (ok) bytes.reserve(static_cast<size_t>(size));
  std::vector<char> buffer(1 << 16);
  for (int64_t n; ok && (n = ReadFile(in, buffer.data(), buffer.size())) != 0;) {
    if (n < 0) ok = false;
    else bytes.append(buffer.data(), static_cast<size_t>(n));
  }
  int error = LastError;
  DWORD systemError = LastSystemError;
  CloseFile(in);
  LastError = error;
  LastSystemError = systemError;
  return ok;
}

bool AppendToFile(const std::string& path, const std::string& bytes) {
  FileHandle file = Open(path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, OPEN_ALWAYS);
  if (file == kNoFile) return false;
  if (!Step() || ::GetFileType(H(file)) != FILE_TYPE_DISK) {
    const int error = ::GetFileType(H(file)) == FILE_TYPE_DISK ? errno : kNotOrdinary;
    Discard(file);
    return FailedWith(false, error);
  }
  bool ok = WriteFile(file, bytes.data(), bytes.size()) && SyncFile(file);
  if (!ok) {
    int error = LastError;
    DWORD systemError = LastSystemError;
    Discard(file);
    LastError = error;
    LastSystemError = systemError;
    return false;
  }
  return CloseFile(file);
}

bool CreateFolders(const std::string& folder) {
  // A network path's "//server/share" and a drive's "C:" are no folders to make.
  size_t start = 1;
  if (folder.size() > 2 && IsSeparator(folder[0]) && IsSeparator(folder[1])) {
    start = folder.find_first_of("/\\", 2);
    start = start == std::string::npos ? folder.size() : folder.find_first_of("/\\", start + 1);
    if (start == std::string::npos) return DirectoryExists(folder);
  } else if (folder.size() >= 2 && folder[1] == ':') {
    start = 2;
  }
  for (size_t slash = folder.find_first_of("/\\", start);; slash = folder.find_first_of("/\\", slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (!part.empty() && !(part.size() == 2 && part[1] == ':') && !DirectoryExists(part)) {
      if (!Step()) return FailedWith(false, errno);
      if (!::CreateDirectoryW(WidePath(part).c_str(), nullptr) &&
          !(::GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(part)))
        return Failed(false);
    }
    if (slash == std::string::npos) return true;
  }
}

bool LinkOpenFile(FileHandle, const std::string&) {
  // Not done here: the caller copies.
  return FailedWith(false, ENOTSUP);
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
  if (!Step()) return FailedWith(false, errno);
  return ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH) || Failed(false);
}

bool RenameReplace(const std::string& from, const std::string& to) { return PutInPlace(from, to, true); }

bool DeleteFile(const std::string& path) {
  if (!Step()) return FailedWith(false, errno);
  return ::DeleteFileW(WidePath(path).c_str()) || Failed(false);
}

bool CreateDirectory(const std::string& path) {
  if (!Step()) return FailedWith(false, errno);
  return ::CreateDirectoryW(WidePath(path).c_str(), nullptr) || Failed(false);
}

bool SyncFolder(const std::string& folder) {
  // Windows keeps no separate record of a folder to flush: a name given by
  // MoveFileExW with write-through is on the disk when the call returns. The
  // step still counts, so that the fault table sees the same points.
  if (!Step()) return FailedWith(false, errno);
  return DirectoryExists(FolderArg(folder)) || FailedWith(false, ENOENT);
}

bool ListDirectory(const std::string& path, std::vector<DirEntry>& entries) {
  entries.clear();
  if (!Step()) return FailedWith(false, errno);
  std::string base = FolderArg(path);
  if (!IsSeparator(base.back())) base += "/";
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(WidePath(base + "*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    // An empty folder still lists "." and ".." on every file system we
    // know; no file at all means the folder is not there.
    return Failed(false);
  }
  do {
    DirEntry entry;
    entry.name = Narrow(data.cFileName);
    // Hidden and system files are the system's own way of saying "not
    // for the user"; a name beginning with "." says it on every system.
    entry.isHidden = (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0 ||
                     (!entry.name.empty() && entry.name[0] == '.');
    entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(find, &data));
  const DWORD error = ::GetLastError();
  ::FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    ::SetLastError(error);
    return Failed(false);
  }
  return true;
}

std::string ProgramPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    if (n < buffer.size()) {
      buffer.resize(n);
      return PlainPath(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
