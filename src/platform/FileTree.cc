#include "platform/FileTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/FaultInjection.h"

namespace platform {

namespace {

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::SymbolicLink;
  return EntryKind::Other;
}

void WalkFolder(const std::string& root, const std::string& relative, std::vector<TreeEntry>& entries,
                std::vector<std::string>& unreadable) {
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    unreadable.push_back(relative);
    return;
  }
  std::vector<TreeEntry> here;
  while (struct dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    TreeEntry entry;
    entry.path = relative.empty() ? name : relative + "/" + name;
    switch (d->d_type) {
      case DT_REG: entry.kind = EntryKind::File; break;
      case DT_DIR: entry.kind = EntryKind::Directory; break;
      case DT_LNK: entry.kind = EntryKind::SymbolicLink; break;
      case DT_UNKNOWN: {
        // Some file systems do not say; lstat, which does not follow links, does.
        struct stat st;
        entry.kind = ::lstat((folder + "/" + name).c_str(), &st) == 0 ? KindOfMode(st.st_mode) : EntryKind::Other;
        break;
      }
      default: entry.kind = EntryKind::Other;
    }
    here.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(here.begin(), here.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
  for (TreeEntry& entry : here) {
    bool descend = entry.kind == EntryKind::Directory;
    std::string path = entry.path;
    entries.push_back(std::move(entry));
    if (descend) WalkFolder(root, path, entries, unreadable);
  }
}

}  // namespace

void WalkTree(const std::string& root, std::vector<TreeEntry>& entries, std::vector<std::string>& unreadable) {
  entries.clear();
  unreadable.clear();
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  WalkFolder(base, "", entries, unreadable);
}

std::string CanonicalPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) return std::string();
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool PathIsWithin(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  if (outer == "/") return !inner.empty() && inner[0] == '/';
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

bool EntryKindOf(const std::string& path, EntryKind& kind) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  kind = KindOfMode(st.st_mode);
  return true;
}

namespace {

// How long a flush that is asked for waits for busy team-mates: longer than
// a page's work between two flushes, short beside a flush of the disk.
constexpr auto kPatience = std::chrono::milliseconds(20);

}  // namespace

struct GroupFlush::Request {
  int fd = -1;         // a file's request: the file (with `named`: that too)
  std::string folder;  // a folder's request: the folder
  std::string named;   // a named file's request: its path (and `folder`, its folder)
  dev_t device = 0;
  enum class State { kWaiting, kDone, kOwn } state = State::kWaiting;
  std::chrono::steady_clock::time_point since;
  // Each request is woken alone: waking the whole team for every change
  // costs more than the flushes it groups. (GroupFlush::TakeWaker)
  std::condition_variable* woken = nullptr;
};

namespace {

// A named file flushed alone: its data, then its name.
bool SyncNamed(const std::string& path, const std::string& folder) {
  FileHandle file = OpenForRead(path);
  if (file == kNoFile) return false;
  const bool synced = SyncFile(file);
  return CloseFile(file) && synced && SyncFolder(folder);
}

}  // namespace

GroupFlush::GroupFlush(unsigned members) : members_(std::max(members, 1u)) {}

GroupFlush::~GroupFlush() {
  for (const auto& [device, fd] : watched_) ::close(fd);
}

void GroupFlush::Watch(const std::string& path) {
  std::string folder = path.empty() ? "." : path;
  int fd;
  for (;;) {
    do fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != ENOENT) break;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : folder.substr(0, slash);
  }
  struct stat st;
  if (fd < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (::fstat(fd, &st) != 0 || std::any_of(watched_.begin(), watched_.end(), [&](const auto& w) {
        return w.first == static_cast<uint64_t>(st.st_dev);
      })) {
    ::close(fd);
    return;
  }
  // The flush's report of write errors counts from this opening on.
  watched_.emplace_back(static_cast<uint64_t>(st.st_dev), fd);
}

bool GroupFlush::File(FileHandle file) {
  Request request;
  request.fd = file;
  struct stat st;
  if (FileStepFails() || ::fstat(file, &st) != 0) return SyncFile(file);
  request.device = st.st_dev;
  return Ask(request);
}

bool GroupFlush::Folder(const std::string& folder) {
  Request request;
  request.folder = folder.empty() ? "." : folder;
  // Its device is all the shared flush needs of it: opened only when it is
  // flushed alone.
  struct stat st;
  if (FileStepFails() || ::stat(request.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return SyncFolder(folder);
  request.device = st.st_dev;
  return Ask(request);
}

bool GroupFlush::Named(const std::string& path) {
  Request request;
  request.named = path;
  const size_t slash = path.rfind('/');
  request.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  if (FileStepFails() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return SyncNamed(request.named, request.folder);
  request.device = st.st_dev;
  return Ask(request);
}

bool GroupFlush::FileAndNamed(FileHandle file, const std::string& path) {
  Request request;
  request.fd = file;
  request.named = path;
  const size_t slash = path.rfind('/');
  request.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat data, named;
  if (FileStepFails() || ::fstat(file, &data) != 0 || ::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
    return FlushAlone(request);
  // On two file systems, each is asked for as it would be alone.
  if (data.st_dev != named.st_dev) return Named(path) && File(file);
  request.device = data.st_dev;
  return Ask(request);
}

bool GroupFlush::FlushAlone(const Request& request) {
  if (!request.named.empty())
    return (request.fd < 0 || SyncFile(request.fd)) && SyncNamed(request.named, request.folder);
  return request.folder.empty() ? SyncFile(request.fd) : SyncFolder(request.folder);
}

bool GroupFlush::Ask(Request& request) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Alone, a flush of the file alone costs less than one of everything.
  if (members_ <= 1 && pending_.empty() && !flushing_) {
    lock.unlock();
    return FlushAlone(request);
  }
  request.since = std::chrono::steady_clock::now();
  request.woken = TakeWaker();
  pending_.push_back(&request);
  while (request.state == Request::State::kWaiting) {
    // Taken into a flush under way: its end wakes this one.
    if (pending_.empty()) {
      request.woken->wait(lock);
      continue;
    }
    // The oldest request's wait decides; the others wait for a flush.
    const bool oldest = pending_.front() == &request;
    const auto due = pending_.front()->since + kPatience;
    if (flushing_ || (pending_.size() < std::max(members_, 1u) && std::chrono::steady_clock::now() < due)) {
      if (oldest) request.woken->wait_until(lock, due);
      else request.woken->wait(lock);
      continue;
    }
    // This thread flushes for everyone waiting now; who asks from here on
    // waits for the next flush, which begins after their request.
    flushing_ = true;
    const uint64_t generation = ++begun_;
    std::vector<Request*> batch;
    batch.swap(pending_);
    lock.unlock();
    // One flush per file system watched, through the folder opened when it
    // was taken in: a write error of any file there since then fails it.
    // A request of a file system not watched flushes its own.
    std::vector<std::pair<dev_t, bool>> done;
    uint64_t calls = 0;
    for (Request* r : batch) {
      auto it = std::find_if(done.begin(), done.end(), [&](const auto& d) { return d.first == r->device; });
      if (it != done.end()) continue;
      auto w = std::find_if(watched_.begin(), watched_.end(),
                            [&](const auto& v) { return v.first == static_cast<uint64_t>(r->device); });
      if (w != watched_.end()) ++calls;
      const bool ok = w != watched_.end() && !FileStepFails() && ::syncfs(w->second) == 0;
      done.emplace_back(r->device, ok);
    }
    lock.lock();
    std::vector<std::condition_variable*> answered;
    answered.reserve(batch.size());
    for (Request* r : batch) {
      auto it = std::find_if(done.begin(), done.end(), [&](const auto& d) { return d.first == r->device; });
      r->state = it->second ? Request::State::kDone : Request::State::kOwn;
      if (r != &request) answered.push_back(r->woken);
    }
    for (const auto& [device, ok] : done) {
      auto& seen = ok ? lastGood_ : lastFailed_;
      auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& d) { return d.first == device; });
      if (it == seen.end()) seen.emplace_back(device, generation);
      else it->second = std::max(it->second, generation);
    }
    flushes_ += calls;
    flushing_ = false;
    // Those who asked meanwhile: the oldest of them leads the next flush.
    if (!pending_.empty()) answered.push_back(pending_.front()->woken);
    // Woken once the mutex is free. A waker given back and taken by a new
    // request meanwhile wakes that one for nothing, and it waits again.
    lock.unlock();
    for (std::condition_variable* waker : answered) waker->notify_one();
    lock.lock();
  }
  const bool own = request.state == Request::State::kOwn;
  GiveBack(request.woken);
  lock.unlock();
  // The shared flush failed: each file is flushed alone, and tells its own
  // reason.
  if (own) return FlushAlone(request);
  return true;
}

std::condition_variable* GroupFlush::TakeWaker() {
  if (freeWakers_.empty()) return &wakers_.emplace_back();
  std::condition_variable* waker = freeWakers_.back();
  freeWakers_.pop_back();
  return waker;
}

void GroupFlush::GiveBack(std::condition_variable* waker) { freeWakers_.push_back(waker); }

GroupFlush::Ticket GroupFlush::Later(const std::string& folder) {
  Ticket ticket;
  ticket.folder = folder.empty() ? "." : folder;
  struct stat st;
  if (FileStepFails() || ::stat(ticket.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    ticket.alone = true;
    return ticket;
  }
  ticket.device = st.st_dev;
  std::lock_guard<std::mutex> lock(mutex_);
  // A flush begun from here on calls syncfs after this moment, when the
  // names asked for are in the folder already.
  ticket.after = begun_ + 1;
  return ticket;
}

bool GroupFlush::Settle(const Ticket& ticket) {
  if (ticket.alone) return SyncFolder(ticket.folder);
  std::unique_lock<std::mutex> lock(mutex_);
  const auto last = [&](const std::vector<std::pair<uint64_t, uint64_t>>& seen) {
    auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& d) { return d.first == ticket.device; });
    return it == seen.end() ? uint64_t{0} : it->second;
  };
  if (last(lastGood_) >= ticket.after) return true;
  const bool failed = last(lastFailed_) >= ticket.after;
  lock.unlock();
  // A shared flush that took it in failed: the folder alone tells its reason.
  if (failed) return SyncFolder(ticket.folder);
  // None has begun since: one is asked for, as for any folder.
  Request request;
  request.folder = ticket.folder;
  request.device = static_cast<dev_t>(ticket.device);
  return Ask(request);
}

void GroupFlush::Join() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++members_;
}

void GroupFlush::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (members_ > 0) --members_;
  // The team is smaller: those waiting may be all of it now.
  if (!pending_.empty()) pending_.front()->woken->notify_one();
}

uint64_t GroupFlush::SharedFlushes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flushes_;
}

}  // namespace platform
