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
#include <memory>
#include <optional>
#include <string>

#include "lock/LegacyPayload.h"
#include "platform/Files.h"

namespace lock {

// The entry of the lock. A page named "*.txt" is renamed to "*.txt.html" and
// wrapped as text. Shows its own messages; true when the page was locked.
bool LockPageFile(const std::string& templateName, const std::string& backupPath,
                  const std::string& pagePath, const std::string& password);

// The lock proper, for a page that already carries its final name.
bool LockPage(const std::string& templateName, const std::string& backupPath,
              const std::string& pagePath, const std::string& password, bool wrapAsText);

// How a lock ended, for a caller that counts pages (the site lock).
enum class LockOutcome {
  Locked,         // locked, checked and on the disk to stay
  LockedBut,      // locked and checked, but not all is done (the messages say what: a flush, a leftover)
  AlreadyLocked,  // left as it was: a locked page already (only with `skipLocked`)
  Failed,         // not locked: the page's name holds the page (the messages say why)
};

// Writes a strong payload as WriteStrongPayload does, the password bound in.
using StrongWriter = std::function<bool(uint64_t size, bool wrapAsText, std::string& payload,
                                        const PayloadSource& next, std::string& error)>;

// A template's index.html (where its payload goes, which format) and the
// names it puts beside a page, read once for many locks.
struct LoadedTemplate;
// Null when the template cannot be read so, or would be refused: each
// page's lock then reads it and says why.
std::shared_ptr<const LoadedTemplate> LoadTemplate(const std::string& templateName);

// How a lock that runs unattended, page after page, behaves.
struct PageLockOptions {
  // The template, read once for all the pages of a run (LoadTemplate);
  // none: read for this page.
  std::shared_ptr<const LoadedTemplate> loadedTemplate;
  // A page that is a locked page already is left alone. The question is put
  // to the file this lock holds, so a lock of that file by another program
  // is either over (the page is locked) or not begun; a file that cannot be
  // read to answer it fails.
  bool skipLocked = false;
  // Nobody is asked about an existing backup file: it is replaced only when
  // it holds the page's own bytes (a lock that stopped half-way) or only
  // their first part, maybe none (a backup named but not all on the disk
  // when the power failed), compared with the file held, and the lock fails
  // on any other.
  bool unattended = false;
  // A page that another lock holds is waited for (a while), not failed at once.
  bool waitForHold = false;
  // The backup's folder is created when missing, once the page is held.
  bool createBackupFolder = false;
  // The template's other files stand beside the page already, put there
  // (and flushed) by the caller for every page of the folder, and the
  // leftovers of killed locks in the page's and the backup's folders are
  // cleared.
  bool templateFilesInPlace = false;
  // Called once the page is held and known to be plain, before anything is
  // written (a caller that locks many pages puts the template's files into
  // the page's folder here, so that a page locked already costs nothing
  // more); false fails the lock, for a reason that the caller tells.
  std::function<bool()> whenPlain;
  // The strong payload's writer, in place of WriteStrongPayload with the
  // password: a caller that locks many pages with one password gives one
  // whose key is derived once.
  StrongWriter strongWriter;
  // How the backup's and the locked page's data, and then their names in
  // their folders, go to the disk (true: they are there), in place of a
  // flush of each: a caller that locks many pages at once gives ones that
  // flush theirs together. The order stays: the backup's name is on the
  // disk before the locked page takes the page's name.
  std::function<bool(platform::FileHandle)> flushFile;
  std::function<bool(const std::string& folder)> flushFolder;
  // With the two above: the backup's data and its name made durable by one
  // flush after it is named, in place of flushFile before and flushFolder
  // after. Either way the page is replaced only once both are on the disk;
  // a power cut between the naming and this flush leaves the page as it
  // was, beside a backup that may hold only a first part of it (which a
  // later unattended lock replaces, as `unattended` says).
  std::function<bool(const std::string& path)> flushNamed;
  // With flushNamed: the backup's data and name made durable by the flush
  // of the locked page's data (the file, and the backup's path), one flush
  // for both before the locked page takes the page's name, in place of one
  // after the backup and one after the locked page. The locked page is
  // written meanwhile, unnamed: the page is still replaced only once its
  // backup is on the disk.
  std::function<bool(platform::FileHandle, const std::string& path)> flushFileAndNamed;
  // With flushNamed: a backup that does not exist yet is the page's own
  // file under a second name (a hard link) rather than a copy, where the
  // file system allows; the locked page then takes the page's name and the
  // file stays as the backup, its bytes never written again. Where it
  // cannot be linked, the backup is copied. A backup that is the page's
  // file already (a lock that stopped half-way) is replaced by a copy, as
  // `unattended` says.
  bool backupByLink = false;
  // false: the page is locked without its check (the backup compared with
  // the page, the locked page read back), only to measure what the check
  // costs (bench/); a lock for real never leaves it out.
  bool checked = true;
};

// The lock of LockPageFile, unattended as `options` say. Shows its messages.
LockOutcome LockPageWith(const std::string& templateName, const std::string& backupPath,
                         const std::string& pagePath, const std::string& password, const PageLockOptions& options);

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
// been settled; the locked page is about to take the page's name (before the
// page's last look); the last look found the page unchanged and the rename
// follows; the locked page has the page's name and is about to be read back
// and checked; the check passed; a text page's own name is about to go.
enum class LockStep { PageHeld, BackupSettled, BeforeRename, Renaming, LockedPageInPlace, Checked, TextNameGoing };
using LockStepHook = std::function<void(LockStep)>;
// Installs `hook` (empty: none) and returns the one it replaces.
LockStepHook SetLockStepHook(LockStepHook hook);

}  // namespace lock
