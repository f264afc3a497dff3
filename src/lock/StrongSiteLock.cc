/*
 * Chooses the keys that pages of a strong site are sealed under, and seals a whole site again
 * under new passwords. For the first, it tries to join a site already on disk and makes a new one
 * when none opens. For the second, the request is checked before anything is written; then the old
 * sites' keys are prepared, new ones made, and the pages taken one by one. Each page is proved
 * equal to its backup, sealed from that backup in memory, swapped in by an atomic write and read
 * back. A page that fails is reported and the run goes on.
 */
#include "lock/StrongSiteLock.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "base/Paths.h"
#include "lock/LockPage.h"
#include "lock/StrongUnlock.h"
#include "lock/Unlock.h"
#include "platform/Crypto.h"
#include "platform/FileTree.h"
#include "platform/Files.h"

namespace lock {

namespace {

constexpr char kBeginMarker[] = "//Page Begin";
constexpr char kEndMarker[] = "//Page End";

std::string Join(const std::string& folder, const std::string& relative) {
  // An empty folder gives the relative path alone, and a folder ending in "/" gets no second one:
  // "site/" and "a.html" give "site/a.html".
  return folder.empty() || folder.back() == '/' ? folder + relative : folder + "/" + relative;
}

// The slash stays on: "docs/a.html" gives "docs/", and "a.html" gives an empty string. Join then
// returns the site folder with its slash, so a file name can be appended directly.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The pages of a site, relative to it, in path order.
std::vector<std::string> SitePages(const std::string& siteDir, std::vector<std::string>* unreadable = nullptr) {
  std::vector<platform::TreeEntry> entries;
  std::vector<std::string> skipped;
  // A caller that passes no list loses the names of unreadable folders. Nothing here sorts, so the
  // pages keep the order in which WalkTree delivers them.
  platform::WalkTree(siteDir, entries, unreadable ? *unreadable : skipped);
  std::vector<std::string> pages;
  for (const platform::TreeEntry& entry : entries)
    if (entry.kind == platform::EntryKind::File && IsSitePageName(entry.path)) pages.push_back(entry.path);
  return pages;
}

// Where the payload lies in a locked page's text: after "//Page Begin" and
// its CR LF, up to "//Page End".
bool PayloadSpan(const std::string& text, size_t& start, size_t& end) {
  size_t begin = text.find(kBeginMarker);
  if (begin == std::string::npos) return false;
  // sizeof counts the terminating zero, so the step is 13 - 1 + 2 = 14: a marker at position 100
  // puts the payload at 114.
  start = begin + sizeof kBeginMarker - 1 + 2;
  end = text.find(kEndMarker, start);
  // The end is tested first because finding it proves that the text reaches past `start`; compare
  // would throw on a position beyond the text. The CR LF before "//Page End" stays in the payload,
  // where LooksLikeStrongPayload expects it.
  return end != std::string::npos && text.compare(begin + sizeof kBeginMarker - 1, 2, "\r\n") == 0;
}

// Compares what the sink is handed with a file, byte for byte.
class FileComparer {
 public:
  // A failed open is not reported here: Same and AtEnd then return false, which the caller sees as
  // a difference.
  explicit FileComparer(const std::string& path) : file_(platform::OpenForRead(path)) {}
  ~FileComparer() { platform::CloseFile(file_); }
  // Reads on from where the last call stopped, so the chunks must come in page order with none
  // left out.
  bool Same(const char* data, size_t size) {
    if (file_ == platform::kNoFile) return false;
    buffer_.resize(size);
    size_t have = 0;
    // One read may give fewer bytes than asked. An end or an error before `size` bytes counts as a
    // difference, as the file is then shorter than the data.
    while (have < size) {
      int64_t n = platform::ReadFile(file_, buffer_.data() + have, size - have);
      if (n <= 0) return false;
      have += static_cast<size_t>(n);
    }
    bool same = std::memcmp(buffer_.data(), data, size) == 0;
    platform::WipeString(buffer_);
    return same;
  }
  // Exactly 0 bytes read means the end; 1 means the file is longer, a negative number an error.
  // Without this test, a payload holding only the first part of the backup would pass. It can
  // consume a byte, so it comes after the last Same.
  bool AtEnd() {
    char c;
    return file_ != platform::kNoFile && platform::ReadFile(file_, &c, 1) == 0;
  }

 private:
  platform::FileHandle file_;
  std::string buffer_;
};

// A missing or unreadable file counts as different, so the caller goes on to copy it.
bool SameFileBytes(const std::string& a, const std::string& b) {
  std::string x, y;
  return platform::ReadWholeFile(a, x) && platform::ReadWholeFile(b, y) && x == y;
}

// What stays the same for every page of one run; RelockOnePage only reads it.
struct RelockPlan {
  std::string site, backups;
  std::string templateHead, templateTail;  // the template's index.html around the payload
  std::vector<std::string> tryPasswords;   // the new passwords, then the old ones
  std::string newPassword;                 // one of the new passwords, for the checks
  std::vector<std::pair<std::string, std::string>> templateFiles;  // name, path in the template
};

// Seals one page again; false with the reason.
bool RelockOnePage(const RelockPlan& plan, const std::string& relative, std::string& reason) {
  const std::string page = Join(plan.site, relative);
  const std::string backup = Join(plan.backups, relative);
  if (!IsLockedPage(page)) {
    reason = "it is not a locked page; lock it with --site";
    return false;
  }
  if (platform::KindOf(backup) != platform::FileKind::Regular) {
    reason = "its backup " + backup + " is missing; the page was left as it is";
    return false;
  }
  // Taken before the page is read, so that a change made during the read or at any time up to the
  // rename shows against it. `oldLocked` is the copy put back if the final check fails.
  platform::FileIdentity before;
  std::string oldLocked;
  if (!platform::GetPathIdentity(page, before) || !platform::ReadWholeFile(page, oldLocked)) {
    reason = platform::WithLastFileError("cannot read the page");
    return false;
  }
  bool matches = false;
  // The new page is built from the backup alone, so a stale backup would replace newer content
  // unnoticed. One password that opens the page to exactly these bytes is enough.
  for (const std::string& password : plan.tryPasswords) {
    std::string difference;
    if (VerifyLockedPage(page, backup, password, difference)) {
      matches = true;
      break;
    }
  }
  if (!matches) {
    reason = "it does not open to exactly its backup " + backup +
             " under any of the given passwords; the page was left as it is";
    return false;
  }

  // The new payload, from the backup, checked before it goes anywhere.
  uint64_t size = 0;
  platform::FileHandle in = platform::OpenForRead(backup);
  if (in == platform::kNoFile || !platform::GetFileSize(in, size)) {
    platform::CloseFile(in);
    reason = platform::WithLastFileError("cannot read its backup " + backup);
    return false;
  }
  std::vector<uint8_t> buffer(1 << 16);
  // Gives at most 64 KiB a call, even when `max` is larger, and each call overwrites the bytes of
  // the one before. An end and a read error both return 0.
  auto next = [&](size_t max, const uint8_t*& bytes) -> size_t {
    int64_t n = platform::ReadFile(in, buffer.data(), std::min(max, buffer.size()));
    bytes = buffer.data();
    return n > 0 ? static_cast<size_t>(n) : 0;
  };
  std::string payload, error;
  // The false leaves out the text wrapping: the comparison below is with the backup's raw bytes
  // and would differ at the first one.
  bool written = WriteStrongPayload(size, plan.newPassword, false, payload, next, error);
  platform::CloseFile(in);
  // The buffer held the page's clear text, so it is wiped before the result is looked at, on
  // success and failure alike.
  platform::WipeMemory(buffer.data(), buffer.size());
  if (!written) {
    // An empty error is taken as a failed read of the backup, whose reason is then the last file
    // error.
    reason = error.empty() ? platform::WithLastFileError("cannot read its backup " + backup) : error;
    return false;
  }
  {
    FileComparer original(backup);
    std::string openError;
    // The sink returns false at the first difference, which ends the opening early. AtEnd is asked
    // only after every chunk has matched.
    if (!OpenStrongPayloadInChunks(payload, plan.newPassword,
                                   [&](const char* data, size_t n) { return original.Same(data, n); }, openError) ||
        !original.AtEnd()) {
      reason = "the new lock did not open to its backup; the page was left as it is";
      return false;
    }
  }

  platform::AtomicWriteOptions options;
  // The write puts a new file under the page's name, so mode, owner and group are carried over
  // from the old one.
  options.mode = static_cast<int>(before.mode);
  options.owner = before.owner;
  options.group = before.group;
  bool changed = false;
  // A page that is gone, is another file or has other content counts as changed. The flag is kept
  // apart from the result so that the reason below can tell this from a failed write.
  options.beforeRename = [&] {
    platform::FileIdentity now;
    changed = !platform::GetPathIdentity(page, now) || !now.SameFile(before) || !now.SameContent(before);
    return !changed;
  };
  bool ok = platform::WriteFileAtomically(
      page,
      [&](platform::FileHandle out) {
        // Only the payload is new: the text around it comes from the template as it is now, not
        // from the old locked page.
        return platform::WriteFile(out, plan.templateHead.data(), plan.templateHead.size()) &&
               platform::WriteFile(out, payload.data(), payload.size()) &&
               platform::WriteFile(out, plan.templateTail.data(), plan.templateTail.size());
      },
      options);
  // Swapping with an empty string gives the memory back, which clear() need not do, before the
  // page is read again for the check.
  std::string().swap(payload);
  if (!ok) {
    reason = changed ? "it was changed by another program meanwhile; it was left as it is"
                     : platform::WithLastFileError("cannot write the page");
    return false;
  }
  std::string difference;
  if (!VerifyLockedPage(page, backup, plan.newPassword, difference)) {
    platform::AtomicWriteOptions back;
    back.mode = static_cast<int>(before.mode);
    back.owner = before.owner;
    back.group = before.group;
    // If even this write fails, the page's content still exists in the backup, so the message
    // names it.
    bool restored = platform::WriteFileAtomically(page, oldLocked, back);
    reason = difference + (restored ? "; the old locked page was put back" : "; its original is in " + backup);
    return false;
  }
  return true;
}

}  // namespace

bool ReadPayloadText(const std::string& path, std::string& payload) {
  std::string text;
  size_t start = 0, end = 0;
  if (!platform::ReadWholeFile(path, text) || !PayloadSpan(text, start, end)) return false;
  // Assigned only on success; after a failure `payload` is as the caller left it.
  payload = text.substr(start, end - start);
  return true;
}

bool PrepareStrongSite(const std::string& siteDir, const std::vector<std::string>& passwords,
                       uint32_t rememberDays, StrongSite& site, std::string& error) {
  // Each site met is tried once: its pages all share one salt.
  std::set<std::string> tried;
  for (const std::string& relative : SitePages(siteDir)) {
    std::string payload;
    if (!ReadPayloadText(Join(siteDir, relative), payload) || !LooksLikeStrongPayload(payload)) continue;
    std::string_view first(payload);
    // A site is recognised by the start of its first literal, 80 characters at most. When no "',"
    // is found, npos is cut to 80 as well.
    first = first.substr(0, std::min<size_t>(first.find("',"), 80));
    // The set grows before its size is tested, so a fifth distinct start is recorded but not
    // tried: at most four sites cost derivations.
    if (!tried.insert(std::string(first)).second || tried.size() > 4) continue;
    StrongSite joined;
    // Joined into an object of its own, so that a failed try leaves nothing in `site`.
    if (JoinStrongSite(payload, passwords, rememberDays, joined)) {
      site.params = joined.params;
      std::memcpy(site.salt, joined.salt, sizeof site.salt);
      std::memcpy(site.identity, joined.identity, sizeof site.identity);
      site.rememberDays = joined.rememberDays;
      site.passwords = joined.passwords;
      site.keys = joined.keys;
      return true;
    }
  }
  return MakeStrongSite(passwords, rememberDays, site, error);
}

bool RelockSite(const std::string& templateName, const std::string& siteDir, const std::string& backupDir,
                const std::vector<std::string>& passwords, const std::vector<std::string>& oldPasswords,
                uint32_t rememberDays, SiteLockReport& report, std::string& error,
                const SiteLockProgress& progress) {
  report = SiteLockReport();
  error.clear();
  // Only the new passwords must meet the rules; the old ones merely open existing pages.
  for (const std::string& password : passwords)
    if (std::string problem = PasswordProblem(password); !problem.empty()) {
      error = problem;
      return false;
    }
  const std::string templateDir = base::TemplatesDir + templateName;
  // The name becomes part of a path, so it must be one plain folder name: "../x" is refused for
  // its slash.
  if (templateName.empty() || templateName == "." || templateName == ".." ||
      templateName.find('/') != std::string::npos || !platform::FileExists(templateDir + "/index.html")) {
    error = "Unknown template \"" + templateName + "\".";
    return false;
  }
  if (!TemplateUsesStrongFormat(templateName)) {
    error = "Template \"" + templateName + "\" does not use the strong format; --relock changes the passwords of "
            "pages locked with the Strong Password template.";
    return false;
  }
  if (!platform::DirectoryExists(siteDir)) {
    error = "Site folder " + siteDir + " does not exist or is not a folder.";
    return false;
  }
  if (!platform::DirectoryExists(backupDir)) {
    error = "Backup folder " + backupDir + " does not exist or is not a folder.";
    return false;
  }

  RelockPlan plan;
  plan.site = siteDir;
  plan.backups = backupDir;
  std::string index;
  size_t start = 0, end = 0;
  if (!platform::ReadWholeFile(templateDir + "/index.html", index) || !PayloadSpan(index, start, end)) {
    error = "Cannot read template \"" + templateName + "\".";
    return false;
  }
  // The head keeps the begin marker with its CR LF and the tail starts at the end marker, so a
  // payload fits between them as it is.
  plan.templateHead = index.substr(0, start);
  plan.templateTail = index.substr(end);
  std::vector<platform::TreeEntry> templateEntries;
  std::vector<std::string> unreadableTemplate;
  platform::WalkTree(templateDir, templateEntries, unreadableTemplate);
  for (const platform::TreeEntry& entry : templateEntries)
    if (entry.kind == platform::EntryKind::File && entry.path != "index.html")
      plan.templateFiles.emplace_back(entry.path, Join(templateDir, entry.path));

  std::vector<std::string> unreadable;
  std::vector<std::string> pages = SitePages(siteDir, &unreadable);
  // The template's own pages, put beside a page by its lock, are not pages of the site.
  pages.erase(std::remove_if(pages.begin(), pages.end(),
                             [&](const std::string& relative) {
                               // The slash is part of the comparison: a template file "help.html"
                               // matches "help.html" and "docs/help.html" but not "myhelp.html".
                               // The size test before it keeps the subtraction from going below
                               // zero.
                               for (const auto& [name, path] : plan.templateFiles)
                                 if (relative == name || (relative.size() > name.size() &&
                                                          relative.compare(relative.size() - name.size() - 1,
                                                                           std::string::npos, "/" + name) == 0))
                                   return true;
                               return false;
                             }),
              pages.end());
  report.found = pages.size();

  // The old keys, derived once per site met, so that checking each page
  // does not cost a derivation of its own.
  std::vector<std::unique_ptr<StrongSite>> oldSites;
  // Declared after `oldSites`, so the scopes are destroyed before the sites they were given. The
  // sites are held by pointer and keep their address when the vector grows.
  std::vector<std::unique_ptr<StrongSiteScope>> oldScopes;
  // The new passwords count too: after a run that stopped halfway, the pages already sealed again
  // open under these.
  plan.tryPasswords = passwords;
  for (const std::string& password : oldPasswords)
    if (std::find(plan.tryPasswords.begin(), plan.tryPasswords.end(), password) == plan.tryPasswords.end())
      plan.tryPasswords.push_back(password);
  std::set<std::string> seen;
  const uint8_t* identity = nullptr;
  for (const std::string& relative : pages) {
    std::string payload;
    if (!ReadPayloadText(Join(siteDir, relative), payload) || !LooksLikeStrongPayload(payload)) continue;
    std::string first = payload.substr(0, std::min<size_t>(payload.find("',"), 80));
    // At most eight sites are prepared. Pages of further ones are still sealed again below,
    // without keys made ready here.
    if (!seen.insert(first).second || seen.size() > 8) continue;
    // Only the passwords that open this site are kept with its keys.
    std::vector<std::string> opening;
    // A join needs every password it is given to open the site, so one that does not fit would
    // spoil the whole list. Each is therefore tried alone first.
    for (const std::string& password : plan.tryPasswords) {
      auto one = std::make_unique<StrongSite>();
      if (JoinStrongSite(payload, {password}, rememberDays, *one)) opening.push_back(password);
    }
    if (opening.empty()) continue;
    auto old = std::make_unique<StrongSite>();
    if (!JoinStrongSite(payload, opening, rememberDays, *old)) continue;
    // The first site joined, in page order, gives the identity. The pointer stays valid when `old`
    // is moved, because only the ownership changes hands.
    if (!identity) identity = old->identity;
    oldScopes.push_back(std::make_unique<StrongSiteScope>(*old, false));
    oldSites.push_back(std::move(old));
  }

  StrongSite site;
  if (!MakeStrongSite(passwords, rememberDays, site, error)) return false;
  // A browser that remembered the site finds the site again, and its old key
  // no longer opens it.
  if (identity) std::memcpy(site.identity, identity, sizeof site.identity);
  plan.newPassword = passwords.front();
  // WriteStrongPayload is handed just a password, and `site` goes nowhere but into this object, so
  // it must live until the last page is done.
  StrongSiteScope sealing(site);

  std::set<std::string> refreshed;
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string reason;
    bool ok = false;
    // An exception, such as memory running out on a huge page, becomes that page's failure and the
    // remaining pages still get their turn.
    try {
      ok = RelockOnePage(plan, pages[i], reason);
    } catch (const std::exception& e) {
      reason = e.what();
    }
    if (ok) {
      ++report.locked;
      // The new pages need the template's script beside them.
      const std::string folder = Join(siteDir, FolderOf(pages[i]));
      // Each folder is refreshed once, after its first page succeeds: with "docs/a.html" and
      // "docs/b.html", the second insert finds the folder and skips the copying. A failed copy is
      // reported, yet the page stays counted as locked.
      if (refreshed.insert(folder).second)
        for (const auto& [name, path] : plan.templateFiles)
          if (!SameFileBytes(path, folder + name) && !platform::CopyFileReplace(path, folder + name)) {
            report.failures.push_back({folder + name, platform::WithLastFileError("cannot refresh the template's file")});
          }
    } else {
      report.failures.push_back({Join(siteDir, pages[i]), reason});
    }
    // Failed pages count here too, so the last call reports the full number.
    if (progress) progress(i + 1, pages.size());
  }
  for (const std::string& folder : unreadable)
    report.failures.insert(report.failures.begin(), {Join(siteDir, folder), "cannot read the folder; its pages were not sealed again"});
  report.unreadableFolders = unreadable.size();
  // True even when pages failed; the caller learns of those from `report.failures`.
  return true;
}

}  // namespace lock
