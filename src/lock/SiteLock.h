// Locking a whole site: every HTML page under a folder, at any depth, each
// through the single-page lock, with its backup at the same relative path
// under a backup folder.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace lock {

struct SiteLockFailure {
  std::string page;    // the page's path (or a folder that could not be read)
  std::string reason;  // what went wrong, in one line
};

struct SiteLockReport {
  size_t found = 0;    // pages found: HTML names, not symbolic links, not the template's own
  size_t locked = 0;   // pages locked by this run
  size_t skipped = 0;  // pages that were locked already
  size_t unreadableFolders = 0;  // folders whose pages could not be listed
  // The unreadable folders first, then the pages that failed, in the order
  // of their paths.
  std::vector<SiteLockFailure> failures;
};

// Told, on the calling thread, how many of the pages found are done.
using SiteLockProgress = std::function<void(size_t done, size_t found)>;

// Locks every page of `siteDir` ("*.html" and "*.htm" in any letter case)
// with the template and password, its backup at the same relative path
// under `backupDir` (folders created as needed). Files that are not pages,
// symbolic links and pages already locked (asked under the page's hold, so
// that two runs at once never lock a page twice) are left alone; a page
// whose backup file exists with other bytes than the page (or than its
// first part) fails rather than replacing it. Where it can be linked there,
// a page's own file becomes its backup, else the backup is a copy. Of several names of one file (hard links) the first is
// locked and the others fail with the reason; a FIFO or device named as a
// page fails unopened. The template's files go into each folder once.
// Pages are locked on `workers` threads at once (0: sixteen; a page's lock
// mostly waits for the disk), at most 128 MiB of pages at a time, and
// the flushes that they wait for at the same moment are made together:
// each page's backup is on the disk before its locked page is written, as
// when it is locked alone, and a page counts as done once its locked
// page's name is on the disk too. False, with nothing touched, when the request
// itself is refused (the reason in `error`): an unknown template, a missing
// site folder, a backup folder inside the site. Otherwise true, each page's
// outcome in `report`.
bool LockSite(const std::string& templateName, const std::string& siteDir, const std::string& backupDir,
              const std::string& password, SiteLockReport& report, std::string& error,
              const SiteLockProgress& progress = {}, unsigned workers = 0);

// True for a file name that the site lock takes for a page.
bool IsSitePageName(const std::string& name);

// The order in which the workers take the pages `toLock` (indexes into
// `pages`, relative paths): the first page of every folder, then the second
// of every folder, and so on, each round in the order given. Pages locked at
// the same moment then lie in different folders: a page's lock changes names
// in its folder (the backup's link, the locked page's rename), and the
// kernel lets one thread at a time do that in a folder while the others
// spin for it.
std::vector<size_t> TakenFolderByFolder(const std::vector<std::string>& pages, std::vector<size_t> toLock);

}  // namespace lock
