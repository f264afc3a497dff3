#include "lock/SiteLock.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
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

// More threads than this only queue up at the disk.
constexpr unsigned kMaxWorkers = 4;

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

bool FilesHaveSameBytes(const std::string& a, const std::string& b) {
  std::string bytes;
  return ReadWholeFile(a, bytes) && SameBytes(b, bytes);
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
// page beside it: part of that lock and not a page of the site.
bool IsTemplatesOwnPage(const TemplateFiles& templateFiles, const std::string& path) {
  for (const auto& [name, bytes] : templateFiles.files)
    if (IsSitePageName(name) && SameBytes(path, bytes)) return true;
  return false;
}

enum class Outcome { kLocked, kSkipped, kFailed };

struct SitePlan {
  std::string templateName, password;
  std::string site, backups;      // as given, without trailing slashes
  std::string siteInBackups;      // the site's path under the backup folder, when it lies there
  TemplateFiles templateFiles;
};

// Whether what lies at `path` may be replaced by a copy of `bytes`: nothing
// there, or the same bytes (the template's own file from an earlier lock).
bool FreeForTemplateFile(const std::string& path, const std::string& bytes) {
  platform::EntryKind kind;
  if (!platform::EntryKindOf(path, kind)) return true;
  return kind == platform::EntryKind::File && SameBytes(path, bytes);
}

Outcome LockOnePage(const SitePlan& plan, const std::string& relative, std::string& reason) {
  const std::string page = Join(plan.site, relative);
  const std::string backup = Join(plan.backups, relative);

  if (IsLockedPage(page)) return Outcome::kSkipped;

  if (!plan.siteInBackups.empty() && relative.compare(0, plan.siteInBackups.size() + 1, plan.siteInBackups + "/") == 0) {
    reason = "its backup " + backup + " would lie inside the site folder";
    return Outcome::kFailed;
  }

  // The template's files go beside the page without a question; within a
  // site they must not take the place of the site's own files.
  const std::string folder = Join(plan.site, FolderPart(relative));
  for (const auto& [name, bytes] : plan.templateFiles.files) {
    if (!FreeForTemplateFile(folder + name, bytes)) {
      // Most often the same file of an older Sealdex, left by an earlier
      // lock: only the user can tell it from a file of the site's own.
      reason = "the template's file " + name + " would replace " + folder + name +
               ", which differs from it. If that is the template's file from an earlier version of Sealdex, "
               "delete it and lock again; if it is the site's own, rename one of them.";
      return Outcome::kFailed;
    }
  }
  for (const std::string& name : plan.templateFiles.folders) {
    platform::EntryKind kind;
    if (platform::EntryKindOf(folder + name, kind) && kind != platform::EntryKind::Directory) {
      reason = folder + name + " stands where the template puts its folder " + name;
      return Outcome::kFailed;
    }
  }

  // Nobody is asked about an existing backup: it is replaced only when it
  // holds the page's own bytes already (a lock that stopped half-way).
  PageMessages messages;
  platform::EntryKind backupKind;
  if (platform::EntryKindOf(backup, backupKind)) {
    if (backupKind != platform::EntryKind::File || !FilesHaveSameBytes(page, backup)) {
      reason = "backup file " + backup + " exists already and holds something else than the page";
      return Outcome::kFailed;
    }
    messages.replaceBackup = true;
  }
  if (!platform::CreateFolders(Join(plan.backups, FolderPart(relative)))) {
    reason = "cannot create the folder of backup file " + backup;
    return Outcome::kFailed;
  }

  tPageMessages = &messages;
  bool locked = LockPageFile(plan.templateName, backup, page, plan.password);
  tPageMessages = nullptr;

  std::string said;
  for (const std::string& text : messages.texts) said += (said.empty() ? "" : "; ") + OneLine(text);
  if (locked && said.empty()) return Outcome::kLocked;
  reason = locked ? "locked, but " + said : said.empty() ? "Locked page was not created" : said;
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
  if (!ReadTemplate(templateDir, plan.templateFiles)) {
    error = "Cannot read template \"" + templateName + "\".";
    return false;
  }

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
  std::vector<std::string> pages;
  for (const platform::TreeEntry& entry : entries)
    if (entry.kind == platform::EntryKind::File && IsSitePageName(entry.path) &&
        !IsTemplatesOwnPage(plan.templateFiles, Join(plan.site, entry.path)))
      pages.push_back(entry.path);
  report.found = pages.size();

  std::vector<Outcome> outcomes(pages.size(), Outcome::kFailed);
  std::vector<std::string> reasons(pages.size());
  std::atomic<size_t> nextPage{0};
  std::mutex mutex;
  std::condition_variable changed;
  size_t done = 0;

  auto lockPage = [&](size_t i) {
    try {
      outcomes[i] = LockOnePage(plan, pages[i], reasons[i]);
    } catch (const std::exception& e) {
      outcomes[i] = Outcome::kFailed;
      reasons[i] = e.what();
    }
  };
  auto work = [&] {
    for (size_t i; (i = nextPage.fetch_add(1)) < pages.size();) {
      lockPage(i);
      std::lock_guard<std::mutex> lock(mutex);
      ++done;
      changed.notify_one();
    }
  };

  {
    CollectedMessages collected;
    if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
    workers = static_cast<unsigned>(std::min<size_t>(workers, std::max<size_t>(pages.size(), 1)));
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
    if (workers == 1) {
      // Alone, the calling thread locks and reports as it goes.
      for (size_t i = 0; i < pages.size(); ++i) {
        lockPage(i);
        if (progress) progress(i + 1, pages.size());
      }
    } else {
      threads.emplace_back(work);
      size_t shown = 0;
      std::unique_lock<std::mutex> lock(mutex);
      while (shown < pages.size()) {
        changed.wait(lock, [&] { return done != shown; });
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
