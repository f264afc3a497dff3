// What the strong format adds to the site lock: one set of keys for a whole
// run (and for the site's later runs with the same passwords), and the
// change of a site's passwords.
#pragma once

#include <string>
#include <vector>

#include "lock/SiteLock.h"
#include "lock/StrongPayload.h"

namespace lock {

// The payload text of the locked page at `path` (between its markers); false
// when it cannot be read or holds no markers.
bool ReadPayloadText(const std::string& path, std::string& payload);

// The keys for locking pages of `siteDir` with `passwords`: the site of the
// first page (by path) locked in the second strong version that every one
// of them opens, or else a new site. Pages of other sites cost one
// derivation per password and site tried. False with a reason when the keys
// cannot be made.
bool PrepareStrongSite(const std::string& siteDir, const std::vector<std::string>& passwords,
                       uint32_t rememberDays, StrongSite& site, std::string& error);

// Seals every locked page of `siteDir` again from its backup (at the same
// relative path under `backupDir`) with new random keys and a new site salt
// for `passwords`, keeping the site's identity. A page is first checked to
// open, under one of `passwords` or `oldPasswords`, to exactly its backup; a
// page that is not locked, has no backup or does not match it is reported
// and left as it is. The new locked page is checked in memory before it
// takes the page's name in one rename and read back from the disk after;
// should that fail, the old locked page is put back. The template's other
// files are refreshed beside each page. False, with nothing touched, when
// the request itself is refused; `report` as for LockSite ("locked" counts
// pages sealed again; nothing is skipped).
bool RelockSite(const std::string& templateName, const std::string& siteDir, const std::string& backupDir,
                const std::vector<std::string>& passwords, const std::vector<std::string>& oldPasswords,
                uint32_t rememberDays, SiteLockReport& report, std::string& error,
                const SiteLockProgress& progress = {});

}  // namespace lock
