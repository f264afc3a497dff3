#include "lock/SiteLock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "lock/LockPage.h"
#include "lock/Unlock.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "base/Paths.h"

namespace lock {

namespace {

// Pages locked at once by default. A page's lock mostly waits for the disk,
// and the pages in flight share each flush (platform::GroupFlush), so more
// than the cores pay: the more pages wait for one flush, the fewer flushes
// (and the less of the system's time they take). On two cores, sixteen
// locked 1,000 small pages in about 0.8 of the wall and 0.9 of the CPU
// time of eight; beyond that, the threads' own costs (waking, memory) grow.
constexpr unsigned kDefaultWorkers = 16;
constexpr unsigned kMaxWorkers = 64;
// The bytes of the pages in flight, at most: each page's lock holds its
// payload in memory, so many large pages at once would hold a large part
// of the site. A page larger than this is locked alone.
constexpr uint64_t kBytesInFlight = uint64_t{128} << 20;
// Freed memory that the allocator keeps for the next page rather than give
// back to the system: given back and taken again for every page, on every
// worker, it costs each page page faults and a flush of every core's
// address cache. Bounded as the pages in flight are.
[[maybe_unused]] constexpr int kKeptFreeBytes = 64 << 20;
[[maybe_unused]] constexpr int kMappedAlone = 32 << 20;  // the largest that glibc's allocator takes

void KeepFreedMemoryForNextPages() {
#ifdef __GLIBC__
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, kMappedAlone);
    ::mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
  });
#endif
}

// How often the progress is told, at most, while pages are locked at once.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Join(const std::string& folder, const std::string& relative) {
  return folder == "/" ? "/" + relative : folder + "/" + relative;
}

std::string FolderPart(const std::string& relative) {
  size_t slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash + 1);
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  platform::FileHandle file = platform::OpenForRead(path);
  if (file == platform::kNoFile) return false;
  char buffer[65536];
  int64_t n;
  while ((n = platform::ReadFile(file, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  platform::CloseFile(file);
  return n == 0;
}

bool SameBytes(const std::string& path, const std::string& bytes) {
  std::string other;
  return ReadWholeFile(path, other) && other == bytes;
}

// One line of a message box's text for the report.
std::string OneLine(std::string text) {
  for (size_t at; (at = text.find('\n')) != std::string::npos;) {
    size_t end = at + 1;
    while (at > 0 && text[at - 1] == ' ') --at;
    while (end < text.size() && text[end] == ' ') ++end;
    text.replace(at, end - at, " ");
  }
  return text;
}

// What the template puts beside a page: its files (with their bytes) and
// folders, relative to the page's folder. Its top-level "index.html" takes
// the page's own place and is not among them.
struct TemplateFiles {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> folders;
};

bool ReadTemplate(const std::string& templateDir, TemplateFiles& result) {
  std::vector<platform::TreeEntry> entries;
  std::vector<std::string> unreadable;
  platform::WalkTree(templateDir, entries, unreadable);
  if (!unreadable.empty()) return false;
  for (const platform::TreeEntry& entry : entries) {
    if (entry.kind == platform::EntryKind::Directory) {
      result.folders.push_back(entry.path);
    } else if (entry.path != "index.html") {
      std::string bytes;
      if (!ReadWholeFile(Join(templateDir, entry.path), bytes)) return false;
      result.files.emplace_back(entry.path, std::move(bytes));
    }
  }
  return true;
}

// The messages the single-page lock shows while it locks one page on this
// thread, and the answer it gets to its backup question.
struct PageMessages {
  std::vector<std::string> texts;
  bool replaceBackup = false;
};

thread_local PageMessages* tPageMessages = nullptr;

// While it lives, message boxes shown on a thread that is locking a page are
// collected for that page instead of shown; other threads' boxes go on to
// the backend that was installed before.
class CollectedMessages {
 public:
  CollectedMessages() {
    previous_ = platform::SetMessageBoxBackend([this](const platform::MessageBoxRequest& request) {
      PageMessages* page = tPageMessages;
      if (!page) return previous_ ? previous_(request) : platform::ConsoleMessageBox(request);
      if (request.buttons == platform::Buttons::YesNo) {
        if (page->replaceBackup) return platform::Answer::Yes;
        page->texts.push_back(request.text);
        return platform::Answer::No;
      }
      page->texts.push_back(request.text);
      return platform::Answer::Ok;
    });
  }
  ~CollectedMessages() { platform::SetMessageBoxBackend(std::move(previous_)); }
  CollectedMessages(const CollectedMessages&) = delete;
  CollectedMessages& operator=(const CollectedMessages&) = delete;

 private:
  platform::MessageBoxBackend previous_;
};

// A page that the template brings along, put here by an earlier lock of a
// page beside it: part of that lock and not a page of the site. Only a file
// of a template page's name is read to tell; false with `unreadable` set
// when one cannot be.
bool IsTemplatesOwnPage(const TemplateFiles& templateFiles, const std::string& relative, const std::string& path,
                        bool& unreadable) {
  unreadable = false;
  const std::string name = relative.substr(relative.rfind('/') + 1);
  for (const auto& [own, bytes] : templateFiles.files) {
    if (!IsSitePageName(own) || own.substr(own.rfind('/') + 1) != name) continue;
    std::string other;
    if (!ReadWholeFile(path, other)) {
      unreadable = true;
      return false;
    }
    if (other == bytes) return true;
  }
  return false;
}

enum class Outcome { kLocked, kSkipped, kFailed };

struct SitePlan {
  std::string templateName, password;
  std::string templateDir;        // ending in "/"
  std::string site, backups;      // as given, without trailing slashes
  std::string siteInBackups;      // the site's path under the backup folder, when it lies there
  TemplateFiles templateFiles;
  // Its index.html as each page's lock reads it, read once (null: by each).
  std::shared_ptr<const LoadedTemplate> loadedTemplate;
  // Puts the template's files into a folder of the site (relative, "" or
  // ending in "/"), once per run; false with the reason when they cannot
  // all stand there.
  std::function<bool(const std::string& folder, std::string& reason)> prepareFolder;
  // The flushes of the pages in flight, made together.
  platform::GroupFlush* flush = nullptr;
};

// Whether what lies at `path` may be replaced by a copy of `bytes`: nothing
// there, or the same bytes (the template's own file from an earlier lock).
bool FreeForTemplateFile(const std::string& path, const std::string& bytes) {
  platform::EntryKind kind;
  if (!platform::EntryKindOf(path, kind)) return true;
  return kind == platform::EntryKind::File && SameBytes(path, bytes);
}

// The template's files and folders put into a folder of the site, with the
// leftovers of killed locks cleared there and in its backup folder. A file
// that is there already with the same bytes is left as it is; one with other
// bytes is the site's own, and the folder's pages fail rather than lose it.
// The folder is flushed once for all its new names.
bool PrepareFolder(const SitePlan& plan, const std::string& relative, std::string& reason) {
  const std::string folder = Join(plan.site, relative);
  for (const auto& [name, bytes] : plan.templateFiles.files) {
    if (!FreeForTemplateFile(folder + name, bytes)) {
      // Most often the same file of an older Sealdex, left by an earlier
      // lock: only the user can tell it from a file of the site's own.
      reason = "the template's file " + name + " would replace " + folder + name +
               ", which differs from it. If that is the template's file from an earlier version of Sealdex, "
               "delete it and lock again; if it is the site's own, rename one of them.";
      return false;
    }
  }
  for (const std::string& name : plan.templateFiles.folders) {
    platform::EntryKind kind;
    if (platform::EntryKindOf(folder + name, kind) && kind != platform::EntryKind::Directory) {
      reason = folder + name + " stands where the template puts its folder " + name;
      return false;
    }
  }
  // The backup folder too, once for all the folder's pages.
  const std::string backupFolder = Join(plan.backups, relative);
  if (!platform::CreateFolders(backupFolder)) {
    reason = OneLine(platform::WithLastFileError("Cannot create backup folder " + backupFolder));
    return false;
  }
  platform::RemoveStaleTemporaries(folder);
  platform::RemoveStaleTemporaries(backupFolder);
  std::vector<std::string> flush = {folder};
  for (const std::string& name : plan.templateFiles.folders) {
    if (!platform::CreateFolders(folder + name)) {
      reason = OneLine(platform::WithLastFileError("Cannot create folder " + folder + name));
      return false;
    }
    platform::RemoveStaleTemporaries(folder + name);
    flush.push_back(folder + name + "/");
  }
  for (const auto& [name, bytes] : plan.templateFiles.files) {
    platform::EntryKind kind;
    if (platform::EntryKindOf(folder + name, kind)) continue;  // the same bytes, as checked above
    if (!platform::CopyFileReplace(plan.templateDir + name, folder + name, false)) {
      reason = OneLine(platform::WithLastFileError("Cannot copy file " + plan.templateDir + name + " to " + folder + name));
      return false;
    }
  }
  // Deepest first: a folder's entry in its parent is flushed after its own.
  for (auto it = flush.rbegin(); it != flush.rend(); ++it) {
    if (!platform::SyncFolder(*it)) {
      reason = OneLine(platform::WithLastFileError("Cannot flush folder " + *it));
      return false;
    }
  }
  return true;
}

// `renamed`: the flushes of the folders whose names the lock changed last
// (the locked page's), which it has not waited for.
Outcome LockOnePage(const SitePlan& plan, const std::string& relative, std::string& reason, bool& endedLocked,
                    std::vector<platform::GroupFlush::Ticket>& renamed) {
  endedLocked = false;
  renamed.clear();
  const std::string page = Join(plan.site, relative);
  const std::string backup = Join(plan.backups, relative);

  // Whether the page is locked already, and whether an existing backup
  // holds its bytes, is settled under the page's hold, so that two runs of
  // one site never both lock a page. Nobody is asked about an existing
  // backup: it is replaced only when it holds the page's own bytes already
  // (a lock that stopped half-way).
  PageLockOptions options;
  options.skipLocked = true;
  options.unattended = true;
  options.waitForHold = true;
  // The backup's folder is made with the template's files (prepareFolder).
  options.createBackupFolder = false;
  options.templateFilesInPlace = true;
  options.loadedTemplate = plan.loadedTemplate;
  // Asked once the page is held and found plain: a page locked already is
  // skipped without a look at its folder.
  std::string refused;
  options.whenPlain = [&] {
    if (!plan.siteInBackups.empty() &&
        relative.compare(0, plan.siteInBackups.size() + 1, plan.siteInBackups + "/") == 0) {
      refused = "its backup " + backup + " would lie inside the site folder";
      return false;
    }
    // The template's files stand beside the page before it is locked, put
    // there once for all the pages of its folder.
    return plan.prepareFolder(FolderPart(relative), refused);
  };
  options.flushFile = [&plan](platform::FileHandle file) { return plan.flush->File(file); };
  // The locked page's new name goes to the disk with the flushes that the
  // next page asks for, rather than with one of its own; its outcome waits
  // for that (SettleRenames).
  options.flushFolder = [&](const std::string& folder) {
    renamed.push_back(plan.flush->Later(folder));
    return true;
  };
  options.flushNamed = [&plan](const std::string& path) { return plan.flush->Named(path); };
  // One flush for the backup and the locked page's data, which is written
  // meanwhile: a page's lock then waits for the disk twice, not three times.
  options.flushFileAndNamed = [&plan](platform::FileHandle file, const std::string& path) {
    return plan.flush->FileAndNamed(file, path);
  };
  // The page's file becomes its backup where it can: a site's pages are
  // then neither copied nor freed, only their locked pages written.
  options.backupByLink = true;
  PageMessages messages;
  tPageMessages = &messages;
  const LockOutcome outcome = LockPageWith(plan.templateName, backup, page, plan.password, options);
  tPageMessages = nullptr;
  if (!refused.empty()) {
    reason = refused;
    return Outcome::kFailed;
  }

  std::string said;
  for (const std::string& text : messages.texts) said += (said.empty() ? "" : "; ") + OneLine(text);
  switch (outcome) {
    case LockOutcome::AlreadyLocked:
      return Outcome::kSkipped;
    case LockOutcome::Locked:
      endedLocked = true;
      if (said.empty()) return Outcome::kLocked;
      reason = "locked, but " + said;
      return Outcome::kFailed;
    case LockOutcome::LockedBut:
      endedLocked = true;
      reason = said;
      return Outcome::kFailed;
    case LockOutcome::Failed:
      break;
  }
  reason = said.empty() ? "not locked, for a reason the lock did not say" : said;
  return Outcome::kFailed;
}

}  // namespace

bool IsSitePageName(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
  return extension == "html" || extension == "htm";
}

std::vector<size_t> TakenFolderByFolder(const std::vector<std::string>& pages, std::vector<size_t> toLock) {
  // Each page's place among its folder's pages; a stable sort by it keeps
  // the folders' order within each round.
  std::map<std::string, size_t> seen;
  std::vector<size_t> place(pages.size(), 0);
  for (size_t i : toLock) place[i] = seen[FolderPart(pages[i])]++;
  std::stable_sort(toLock.begin(), toLock.end(), [&](size_t a, size_t b) { return place[a] < place[b]; });
  return toLock;
}

bool LockSite(const std::string& templateName, const std::string& siteDir, const std::string& backupDir,
              const std::string& password, SiteLockReport& report, std::string& error,
              const SiteLockProgress& progress, unsigned workers) {
  report = SiteLockReport();
  error.clear();

  // Told once, before any page: every page would fail for it.
  if (std::string problem = PasswordProblem(password); !problem.empty()) {
    error = problem;
    return false;
  }
  const std::string templateDir = base::TemplatesDir + templateName;
  if (templateName.empty() || templateName == "." || templateName == ".." ||
      templateName.find_first_of(platform::kFolderSeparators) != std::string::npos ||
      !platform::FileExists(templateDir + "/index.html")) {
    error = "Unknown template \"" + templateName + "\".";
    return false;
  }
  if (!platform::DirectoryExists(siteDir)) {
    error = platform::KindOf(siteDir) == platform::FileKind::Missing ? "Site folder " + siteDir + " does not exist."
                                                                     : "Site folder " + siteDir + " is not a folder.";
    return false;
  }
  const std::string siteReal = platform::CanonicalPath(siteDir);
  const std::string backupReal = platform::CanonicalPath(backupDir);
  if (siteReal.empty() || backupReal.empty()) {
    error = "Cannot resolve the site folder " + siteDir + " or the backup folder " + backupDir + ".";
    return false;
  }
  // Backups inside the site would be published with it.
  if (platform::PathIsWithin(backupReal, siteReal)) {
    error = "Backup folder " + backupDir + " lies inside site folder " + siteDir +
            ", where the backups would be published. Choose a backup folder outside the site.";
    return false;
  }
  platform::EntryKind backupKind;
  if (platform::EntryKindOf(backupDir, backupKind) && !platform::DirectoryExists(backupDir)) {
    error = "Backup folder " + backupDir + " is not a folder.";
    return false;
  }

  SitePlan plan;
  plan.templateName = templateName;
  plan.password = password;
  plan.site = WithoutTrailingSlashes(siteDir);
  plan.backups = WithoutTrailingSlashes(backupDir);
  if (platform::PathIsWithin(siteReal, backupReal))
    plan.siteInBackups = siteReal.substr(backupReal == "/" ? 1 : backupReal.size() + 1);
  plan.templateDir = templateDir + "/";
  if (!ReadTemplate(templateDir, plan.templateFiles)) {
    error = "Cannot read template \"" + templateName + "\".";
    return false;
  }
  plan.loadedTemplate = LoadTemplate(templateName);

  KeepFreedMemoryForNextPages();

  // The whole list first: the progress needs its length, and the files the
  // template adds beside each page must not join the list.
  std::vector<platform::TreeEntry> entries;
  std::vector<std::string> unreadable;
  platform::WalkTree(plan.site, entries, unreadable);
  // A link in the site that leads to the backups would publish them as
  // surely as a backup folder inside the site.
  for (const platform::TreeEntry& entry : entries) {
    if (entry.kind != platform::EntryKind::SymbolicLink) continue;
    const std::string target = platform::CanonicalPath(Join(plan.site, entry.path));
    if (!target.empty() && (platform::PathIsWithin(target, backupReal) || platform::PathIsWithin(backupReal, target))) {
      error = "Backup folder " + backupDir + " can be reached from the site through the link " +
              Join(plan.site, entry.path) + ", where the backups would be published. Choose a backup folder " +
              "outside the site's reach, or remove the link.";
      return false;
    }
  }
  // Pages in the order of their paths. A FIFO, device or socket with a
  // page's name is told, never opened. Of the names (hard links) of one
  // file, the first is locked and the others are told: locking each would
  // lock the one file again under every name.
  std::vector<std::string> pages;
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> firstName;  // per page: the index of its file's first name, or kNone
  std::vector<uint64_t> sizes;    // per page: its size when the list was made
  std::vector<Outcome> outcomes;
  std::vector<std::string> reasons;
  std::map<std::pair<uint64_t, uint64_t>, size_t> files;
  for (const platform::TreeEntry& entry : entries) {
    if (!IsSitePageName(entry.path)) continue;
    const std::string path = Join(plan.site, entry.path);
    if (entry.kind == platform::EntryKind::Other) {
      pages.push_back(entry.path);
      firstName.push_back(kNone);
      sizes.push_back(0);
      outcomes.push_back(Outcome::kFailed);
      reasons.push_back("Page " + path + " is not an ordinary file.");
      continue;
    }
    if (entry.kind != platform::EntryKind::File) continue;
    bool unreadable = false;
    if (IsTemplatesOwnPage(plan.templateFiles, entry.path, path, unreadable)) continue;
    if (unreadable) {
      // Were it the template's own page, locking it would break the
      // template beside a locked page.
      pages.push_back(entry.path);
      firstName.push_back(kNone);
      sizes.push_back(0);
      outcomes.push_back(Outcome::kFailed);
      reasons.push_back(OneLine(platform::WithLastFileError("Cannot read page " + path +
                                                            " to tell whether it is the template's own")));
      continue;
    }
    size_t first = kNone;
    platform::FileIdentity identity;
    const bool known = platform::GetPathIdentity(path, identity);
    sizes.push_back(known ? identity.size : 0);
    if (known && identity.links > 1) {
      auto [at, added] = files.try_emplace({identity.device, identity.inode}, pages.size());
      if (!added) first = at->second;
    }
    pages.push_back(entry.path);
    firstName.push_back(first);
    outcomes.push_back(Outcome::kFailed);
    reasons.emplace_back();
  }
  report.found = pages.size();

  // Only the pages to lock go to the workers; the others are done at once.
  std::vector<size_t> toLock;
  for (size_t i = 0; i < pages.size(); ++i)
    if (firstName[i] == kNone && reasons[i].empty()) toLock.push_back(i);
  toLock = TakenFolderByFolder(pages, toLock);
  std::vector<char> endedLocked(pages.size(), 0);

  // One preparation per folder, by whichever worker needs it first; the
  // others wait for its outcome.
  struct FolderState {
    std::once_flag once;
    bool prepared = false;
    bool ready = false;
    std::string reason;
  };
  std::map<std::string, FolderState> folderStates;
  for (size_t i : toLock) folderStates[FolderPart(pages[i])];
  plan.prepareFolder = [&](const std::string& folder, std::string& reason) {
    FolderState& state = folderStates.at(folder);
    std::call_once(state.once, [&] {
      state.prepared = true;
      state.ready = PrepareFolder(plan, folder, state.reason);
    });
    if (!state.ready) reason = state.reason;
    return state.ready;
  };
  std::atomic<size_t> nextPage{0};
  std::mutex mutex;
  std::condition_variable changed;
  size_t done = pages.size() - toLock.size();

  // A page whose locked page's name may not be on the disk yet.
  struct Unsettled {
    size_t page = 0;
    std::vector<platform::GroupFlush::Ticket> renamed;
  };
  auto lockPage = [&](size_t i, Unsettled& unsettled) {
    bool locked = false;
    unsettled.page = i;
    try {
      outcomes[i] = LockOnePage(plan, pages[i], reasons[i], locked, unsettled.renamed);
    } catch (const std::exception& e) {
      outcomes[i] = Outcome::kFailed;
      reasons[i] = e.what();
    }
    endedLocked[i] = locked;
  };
  // The page is done once its new name is on the disk; one whose folder
  // cannot be flushed stays locked, and the report says so.
  auto settle = [&](Unsettled& unsettled) {
    bool flushed = true;
    for (const platform::GroupFlush::Ticket& ticket : unsettled.renamed) flushed = plan.flush->Settle(ticket) && flushed;
    const size_t i = unsettled.page;
    if (!flushed && outcomes[i] == Outcome::kLocked) {
      outcomes[i] = Outcome::kFailed;
      reasons[i] = OneLine(platform::WithLastFileError(
          "Page " + Join(plan.site, pages[i]) +
          " is locked, but its folder could not be flushed: the lock may not survive a power failure. "
          "Do not lock it again; its original is in backup file " + Join(plan.backups, pages[i]) + "."));
    }
    unsettled.renamed.clear();
  };
  if (workers == 0) workers = kDefaultWorkers;
  workers = static_cast<unsigned>(std::min<size_t>({workers, kMaxWorkers, std::max<size_t>(toLock.size(), 1)}));
  platform::GroupFlush flush(workers);
  flush.Watch(plan.site);
  flush.Watch(plan.backups);
  plan.flush = &flush;
  // The budget of bytes in flight. A thread that waits for it is no
  // team-mate of the flushes meanwhile.
  uint64_t bytesInFlight = 0;
  std::condition_variable budgetFreed;
  auto work = [&] {
    // The page before, settled once this one has asked for its flushes.
    std::optional<Unsettled> before;
    auto finish = [&](Unsettled& unsettled) {
      settle(unsettled);
      std::lock_guard<std::mutex> lock(mutex);
      // The reporting thread looks at the count a few times a second: woken
      // for every page, it would cost each page a switch of threads.
      if (++done == pages.size()) changed.notify_one();
    };
    for (size_t n; (n = nextPage.fetch_add(1)) < toLock.size();) {
      const uint64_t bytes = std::min(sizes[toLock[n]], kBytesInFlight);
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (bytesInFlight + bytes > kBytesInFlight) {
          flush.Leave();
          budgetFreed.wait(lock, [&] { return bytesInFlight + bytes <= kBytesInFlight; });
          flush.Join();
        }
        bytesInFlight += bytes;
      }
      Unsettled now;
      lockPage(toLock[n], now);
      {
        std::lock_guard<std::mutex> lock(mutex);
        bytesInFlight -= bytes;
        budgetFreed.notify_all();
      }
      if (before) finish(*before);
      before = std::move(now);
    }
    if (before) finish(*before);
    // Its team-mates' flushes no longer wait for it.
    flush.Leave();
  };

  {
    CollectedMessages collected;
    const size_t doneAtStart = done;
    if (progress && done > 0) progress(done, pages.size());
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
    if (workers == 1) {
      // Alone, the calling thread locks and reports as it goes.
      for (size_t n = 0; n < toLock.size(); ++n) {
        Unsettled unsettled;
        lockPage(toLock[n], unsettled);
        settle(unsettled);
        if (progress) progress(++done, pages.size());
      }
    } else {
      threads.emplace_back(work);
      size_t shown = doneAtStart;
      std::unique_lock<std::mutex> lock(mutex);
      while (shown < pages.size()) {
        changed.wait_for(lock, kProgressEvery, [&] { return done == pages.size(); });
        if (done == shown) continue;
        shown = done;
        if (progress) {
          lock.unlock();
          progress(shown, pages.size());
          lock.lock();
        }
      }
    }
    for (std::thread& thread : threads) thread.join();
  }
  // A folder whose pages were all locked already was not prepared: what a
  // killed lock left there (a plain page under a hidden name, which the site
  // would publish) goes all the same.
  for (const auto& [folder, state] : folderStates) {
    if (state.prepared) continue;
    platform::RemoveStaleTemporaries(Join(plan.site, folder));
    platform::RemoveStaleTemporaries(Join(plan.backups, folder));
  }

  for (size_t i = 0; i < pages.size(); ++i) {
    const size_t first = firstName[i];
    if (first == kNone) continue;
    const std::string firstPath = Join(plan.site, pages[first]);
    outcomes[i] = outcomes[first] == Outcome::kSkipped ? Outcome::kSkipped : Outcome::kFailed;
    reasons[i] = endedLocked[first]
                     ? "another name (hard link) of " + firstPath +
                           ", which was locked: this name is left as it is and still holds the plain page"
                     : "another name (hard link) of " + firstPath + ", which was not locked";
  }

  for (const std::string& folder : unreadable)
    report.failures.push_back({Join(plan.site, folder), "cannot read the folder; its pages were not locked"});
  report.unreadableFolders = unreadable.size();
  for (size_t i = 0; i < pages.size(); ++i) {
    switch (outcomes[i]) {
      case Outcome::kLocked: ++report.locked; break;
      case Outcome::kSkipped: ++report.skipped; break;
      case Outcome::kFailed: report.failures.push_back({Join(plan.site, pages[i]), reasons[i]}); break;
    }
  }
  return true;
}

}  // namespace lock
