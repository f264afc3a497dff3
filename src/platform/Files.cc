#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {

FileHandle OpenForRead(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFile : fd;
}

FileHandle OpenForReadWrite(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFile : fd;
}

FileHandle CreateForWrite(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFile : fd;
}

void CloseFile(FileHandle file) {
  if (file != kNoFile) ::close(file);
}

bool SeekFile(FileHandle file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return ::lseek(file, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

int64_t ReadFile(FileHandle file, void* data, uint64_t size) {
  for (;;) {
    ssize_t n = ::read(file, data, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

bool WriteFile(FileHandle file, const void* data, uint64_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(file, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

bool GetFileSize(FileHandle file, uint64_t& size) {
  struct stat st;
  if (::fstat(file, &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool SyncFile(FileHandle file) { return ::fsync(file) == 0; }

bool CopyFileMode(FileHandle from, FileHandle to) {
  struct stat st;
  return ::fstat(from, &st) == 0 && ::fchmod(to, st.st_mode & 07777) == 0;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Creates a uniquely named file in `folder` (empty: the current folder).
FileHandle CreateTemporaryIn(const std::string& folder, std::string& name) {
  std::string pattern = folder + ".sealdex-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return kNoFile;
  name.assign(buf.data());
  return fd;
}

}  // namespace

bool CopyFileReplace(const std::string& from, const std::string& to) {
  FileHandle in = OpenForRead(from);
  if (in == kNoFile) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    CloseFile(in);
    return false;
  }
  std::string temp;
  FileHandle out = CreateTemporaryIn(FolderOf(to), temp);
  if (out == kNoFile) {
    CloseFile(in);
    return false;
  }
  // The kernel copies without bringing the bytes through this process where
  // it can; otherwise they go through a buffer.
  bool ok = true;
  bool inKernel = true;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) ok = false;
    inKernel = false;
    break;
  }
  if (ok && !inKernel) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      int64_t n = ReadFile(in, buffer.data(), buffer.size());
      if (n < 0) { ok = false; break; }
      if (n == 0) break;
      if (!WriteFile(out, buffer.data(), static_cast<uint64_t>(n))) { ok = false; break; }
    }
  }
  // mkostemp creates the file 0600; the copy gets the source's permissions.
  if (ok) ok = CopyFileMode(in, out);
  if (ok) ok = SyncFile(out);
  CloseFile(in);
  if (::close(out) != 0) ok = false;
  if (ok) ok = RenameReplace(temp, to);
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool RenameReplace(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool CreateDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool ListDirectory(const std::string& path, std::vector<DirEntry>& entries) {
  entries.clear();
  DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
  if (!dir) return false;
  std::string base = path.empty() || path.back() == '/' ? path : path + "/";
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
  }
  ::closedir(dir);
  return true;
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
