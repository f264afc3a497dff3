#include "platform/AtomicWrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace platform {

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name no other writer uses at the same moment: the process, a counter of
// this process and a clock reading; O_EXCL settles the rare clash.
std::string TemporaryName(const std::string& folder, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  char name[96];
  std::snprintf(name, sizeof name, ".sealdex-%ld-%u-%llx-%u.tmp", static_cast<long>(::getpid()),
                counter.fetch_add(1), static_cast<unsigned long long>(ticks), attempt);
  return folder + name;
}

bool SyncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Create(const std::string& target) {
  Discard();
  const std::string folder = FolderOf(target);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string temp = TemporaryName(folder, attempt);
    int fd;
    do fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      file_ = fd;
      temp_ = std::move(temp);
      target_ = target;
      ok_ = true;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool AtomicFile::Write(const void* data, uint64_t size) {
  if (ok_ && !WriteFile(file_, data, size)) ok_ = false;
  return ok_;
}

bool AtomicFile::Commit() {
  if (file_ == kNoFile) return false;
  bool ok = ok_ && SyncFile(file_);
  if (::close(file_) != 0) ok = false;
  file_ = kNoFile;
  if (ok) ok = RenameReplace(temp_, target_);
  if (!ok) {
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  temp_.clear();
  // The file is complete under its name; a folder that cannot be flushed
  // leaves only the rename's durability open, which is no reason to say the
  // write failed.
  SyncFolder(FolderOf(target_));
  return true;
}

void AtomicFile::Discard() {
  if (file_ != kNoFile) {
    ::close(file_);
    file_ = kNoFile;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  ok_ = false;
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes) {
  AtomicFile file;
  return file.Create(path) && file.Write(bytes) && file.Commit();
}

}  // namespace platform
