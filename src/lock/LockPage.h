// The lock operation: the page is kept in a backup file, the template is put
// in its place, and the page's bytes, enciphered with the password, are
// written between the template's markers as JavaScript string literals.
//
// What the lock guarantees: at every instant, whatever happens to the process
// or the disk, the page's bytes exist whole on disk (in the page or in the
// flushed backup), and the page's name holds either the page or the whole
// locked page; the locked page is built beside the page and takes its name
// in one rename, after the backup and the template's files are in place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lock/LegacyPayload.h"

namespace lock {

// The entry of the lock. A page named "*.txt" is renamed to "*.txt.html" and
// wrapped as text. Shows its own messages; true when the page was locked.
bool LockPageFile(const std::string& templateName, const std::string& backupPath,
                  const std::string& pagePath, const std::string& password);

// The lock proper, for a page that already carries its final name.
bool LockPage(const std::string& templateName, const std::string& backupPath,
              const std::string& pagePath, const std::string& password, bool wrapAsText);

// The payload format that a template's head (its index.html before the
// "//Page Begin" marker) declares in its sealdex-format line; none: the
// format every template reads unless it declares another.
std::optional<std::string> DeclaredPayloadFormat(const std::string& templateHead);

// True for a plain-text page: its name ends in ".txt" exactly (small letters).
bool IsTextPage(const std::string& pagePath);
// The name the locked page of `pagePath` carries: "NAME.txt.html" for a
// plain-text page, the page's own name otherwise.
std::string LockedPagePath(const std::string& pagePath);
// Why no browser could take `password` (the message to show), or empty when
// a page locked with it can be opened.
std::string PasswordProblem(const std::string& password);

// Copies the files and subfolders of `templateDir` (ending in "/") into the
// folder of `pagePath`; the template's top-level "index.html" takes the page's
// file name. Each file that cannot be copied is reported.
void InstallTemplate(const std::string& templateDir, const std::string& pagePath);

// Moments of a lock at which a test can step in, to play another program
// deterministically: the page is held by this lock; the backup question has
// been settled; the locked page is about to take the page's name; the locked
// page has the page's name and is about to be read back and checked.
enum class LockStep { PageHeld, BackupSettled, BeforeRename, LockedPageInPlace };
using LockStepHook = std::function<void(LockStep)>;
// Installs `hook` (empty: none) and returns the one it replaces.
LockStepHook SetLockStepHook(LockStepHook hook);

}  // namespace lock
