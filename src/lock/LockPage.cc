#include "lock/LockPage.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>
#include <optional>
#include <utility>
#include <vector>

#include "lock/FastIO.h"
#include "lock/LegacyPayload.h"
#include "lock/StrongPayload.h"
#include "lock/Unlock.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "base/Paths.h"

namespace lock {

namespace {

constexpr char kBeginMarker[] = "//Page Begin";
constexpr char kEndMarker[] = "//Page End";
// Both markers must begin within this many positions of where their search
// starts.
constexpr uint64_t kMarkerLimit = 30000;
// How a template names the payload format its script reads.
constexpr char kFormatDeclaration[] = "<meta name=\"sealdex-format\" content=\"";

LockStepHook StepHook;

void Reached(LockStep step) {
  // A copy: the hook may replace itself while it runs.
  if (LockStepHook hook = StepHook) hook(step);
}

// Replaces each "%s" of `format` by the next argument.
std::string FormatText(const char* format, std::initializer_list<std::string> args) {
  std::string out;
  auto arg = args.begin();
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's' && arg != args.end()) {
      out += *arg++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// A message followed by the system's reason for the last failed file
// operation, on a line of its own.
void ShowFileError(const std::string& text) { platform::ShowErrorMessage(platform::WithLastFileError(text)); }

// Refuses what cannot end well before anything is looked at on disk.
// `otherNameReplaced`: a backup that is another name of the page's file is
// not refused, as the unattended lock replaces it by a copy.
bool CheckLockRequest(const std::string& templateName, const std::string& backupPath,
                      const std::string& pagePath, const std::string& password, bool otherNameReplaced = false) {
  // A template is a folder directly under the templates folder; a name that
  // would lead anywhere else (or to the templates folder itself) is none.
  if (templateName.empty() || templateName == "." || templateName == ".." ||
      templateName.find_first_of(platform::kFolderSeparators) != std::string::npos) {
    platform::ShowErrorMessage(FormatText("Unknown template \"%s\".", {templateName}));
    return false;
  }
  if (std::string problem = PasswordProblem(password); !problem.empty()) {
    platform::ShowErrorMessage(problem);
    return false;
  }
  // Copying the page onto itself and then putting the locked page in its
  // place would leave its bytes nowhere.
  if (backupPath == pagePath ||
      (otherNameReplaced ? platform::SameDirectoryEntry(backupPath, pagePath) : platform::SameFile(backupPath, pagePath))) {
    platform::ShowErrorMessage(
        FormatText("Backup file %s is the page itself.\nChoose another backup file.", {backupPath}));
    return false;
  }
  return true;
}

// The writers of the payload formats, by the name a template declares; the
// format that every template reads unless it declares another has none. A
// writer that fails for another reason than reading the page says why in
// `error`.
using PayloadWriter = bool (*)(uint64_t, const std::string&, bool, std::string&, const PayloadSource&,
                               std::string& error);

bool WriteLegacy(uint64_t size, const std::string& password, bool wrapAsText, std::string& payload,
                 const PayloadSource& next, std::string& error) {
  error.clear();
  return WriteLegacyPayload(size, password, wrapAsText, payload, next);
}

bool WriteStrong(uint64_t size, const std::string& password, bool wrapAsText, std::string& payload,
                 const PayloadSource& next, std::string& error) {
  error.clear();
  if (WriteStrongPayload(size, password, wrapAsText, payload, next, error)) return true;
  // A page that could not be read is reported by the lock, with the
  // system's reason.
  if (error == "Cannot read the page.") error.clear();
  return false;
}

bool ChoosePayloadWriter(const std::string& templateHead, PayloadWriter& writer) {
  std::optional<std::string> name = DeclaredPayloadFormat(templateHead);
  if (!name) {
    writer = WriteLegacy;
    return true;
  }
  if (*name == kStrongFormatName) {
    writer = WriteStrong;
    return true;
  }
  // A format this program does not know would give a page that the
  // template's script cannot read.
  return false;
}

// What the locked page is built from: the template's index.html (or, when
// the template has none, the page itself), the range between its markers
// that the payload replaces, and the payload's writer.
struct TemplateSource {
  bool isPage = false;  // the page serves as its own template
  std::string indexPath;
  uint64_t start = 0, end = 0;
  PayloadWriter writer = nullptr;
};

enum class TemplateCheck { Fits, Wrong, Unreadable };

TemplateCheck FindMarkers(TFastIO& io, TemplateSource& source);

// Finds the markers within their limits. "//Page Begin" must be followed by
// CR LF: the payload is written from the byte after them, and a template
// saved with other line ends would have one byte of its script overwritten
// and never open.
TemplateCheck ReadTemplateSource(TemplateSource& source) {
  TFastIO io;
  if (!io.Open(source.indexPath)) return TemplateCheck::Unreadable;
  // The search takes a read error for the end of the data; that must not be
  // reported as a wrong template.
  platform::ClearLastFileError();
  TemplateCheck check = FindMarkers(io, source);
  return check == TemplateCheck::Wrong && !platform::LastFileError().empty() ? TemplateCheck::Unreadable : check;
}

TemplateCheck FindMarkers(TFastIO& io, TemplateSource& source) {
  if (!io.Find(kBeginMarker, kMarkerLimit)) return TemplateCheck::Wrong;
  const uint64_t begin = io.Position;
  source.start = begin + sizeof kBeginMarker - 1 + 2;
  io.Position = begin + sizeof kBeginMarker - 1;
  if (io.ReadChar() != '\r' || io.ReadChar() != '\n') return TemplateCheck::Wrong;
  io.Position = begin;
  if (!io.Find(kEndMarker, kMarkerLimit) || io.Position < source.start) return TemplateCheck::Wrong;
  source.end = io.Position;
  std::string head;
  io.Position = 0;
  for (uint64_t i = 0; i < begin; ++i) head += static_cast<char>(io.ReadChar());
  return ChoosePayloadWriter(head, source.writer) ? TemplateCheck::Fits : TemplateCheck::Wrong;
}

// Every name that the template puts beside the page, relative to the page's
// folder, at any depth: all the template's files and folders but its top
// index.html, which becomes the page.
// False when a folder of the template that exists cannot be listed: a
// name missed here could replace the backup.
// `say`: whether that is shown.
bool ListTemplateNames(const std::string& templateDir, const std::string& relative,
                       std::vector<std::string>& names, bool say = true) {
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(templateDir + relative, entries)) {
    if (platform::DirectoryExists(templateDir + relative)) {
      if (say) ShowFileError(FormatText("Cannot read template folder %s", {templateDir + relative}));
      return false;
    }
    return true;
  }
  for (const platform::DirEntry& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    if (relative.empty() && entry.name == "index.html" && !entry.isDirectory) continue;
    names.push_back(relative + entry.name);
    if (entry.isDirectory && !ListTemplateNames(templateDir, relative + entry.name + "/", names, say)) return false;
  }
  return true;
}

// The template name that `path` would be replaced by, or empty.
std::string TemplateNameAt(const std::vector<std::string>& names, const std::string& destDir,
                           const std::string& path) {
  for (const std::string& name : names)
    if (platform::SameDirectoryEntry(destDir + name, path)) return name;
  return std::string();
}

}  // namespace

// What Lock::Run reads of a template before a page's lock, read once.
struct LoadedTemplate {
  TemplateSource source;
  std::vector<std::string> names;
  // The text before and after the payload, kept so that each page's locked
  // page is written from memory rather than from the template's file opened
  // again for every page. Not kept for a template too large to hold.
  bool textKept = false;
  std::string head, tail;
};

std::shared_ptr<const LoadedTemplate> LoadTemplate(const std::string& templateName) {
  auto read = std::make_shared<LoadedTemplate>();
  const std::string templateDir = base::TemplatesDir + templateName + "/";
  read->source.indexPath = templateDir + "index.html";
  // A template without its index.html, or one that each page's lock would
  // refuse, is left to each page's lock to say so.
  if (platform::KindOf(read->source.indexPath) != platform::FileKind::Regular ||
      ReadTemplateSource(read->source) != TemplateCheck::Fits)
    return nullptr;
  if (!ListTemplateNames(templateDir, "", read->names, false)) return nullptr;
  constexpr uint64_t kLargestKeptTemplate = uint64_t{1} << 20;
  std::string text, again;
  // Read again as a whole: it must still be the file whose markers were
  // found, or each page reads it for itself. Twice, as every page's lock
  // writes it from here: a reading that gave one wrong byte would be in all
  // of them.
  if (platform::ReadWholeFile(read->source.indexPath, text) && platform::ReadWholeFile(read->source.indexPath, again) &&
      text == again && text.size() <= kLargestKeptTemplate &&
      text.size() >= read->source.end &&
      text.compare(read->source.start - 2 - (sizeof kBeginMarker - 1), sizeof kBeginMarker - 1, kBeginMarker) == 0 &&
      text.compare(read->source.end, sizeof kEndMarker - 1, kEndMarker) == 0) {
    read->head = text.substr(0, read->source.start);
    read->tail = text.substr(read->source.end);
    read->textKept = true;
  }
  return read;
}

namespace {

// Copies the template's entries into `destDir`; the top-level index.html is
// left out (the locked page is built from it). Goes on after a failed copy,
// as the user is better served by one message per missing file; false when
// any file is missing afterwards.
bool InstallTemplateFiles(const std::string& templateDir, const std::string& destDir, const std::string* pageName) {
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(templateDir, entries)) {
    if (!platform::DirectoryExists(templateDir)) return true;  // nothing to install
    ShowFileError(FormatText("Cannot read template folder %s", {templateDir}));
    return false;
  }
  platform::RemoveStaleTemporaries(destDir);
  bool complete = true;
  for (const platform::DirEntry& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    if (entry.isDirectory) {
      // An existing folder is fine: the copies go into it. A subfolder's own
      // "index.html" keeps its name, since only the top-level one is the page.
      if (!platform::CreateDirectory(destDir + entry.name) && !platform::DirectoryExists(destDir + entry.name)) {
        ShowFileError(FormatText("Cannot create folder %s", {destDir + entry.name}));
        complete = false;
        continue;
      }
      if (!InstallTemplateFiles(templateDir + entry.name + "/", destDir + entry.name + "/", nullptr))
        complete = false;
      continue;
    }
    if (entry.name == "index.html" && pageName && pageName->empty()) continue;
    const std::string& target = entry.name == "index.html" && pageName ? *pageName : entry.name;
    // The folder is flushed once for all its new names, below.
    if (!platform::CopyFileReplace(templateDir + entry.name, destDir + target, false)) {
      ShowFileError(FormatText("Cannot copy file %s\nto directory %s", {templateDir + entry.name, destDir}));
      complete = false;
    }
  }
  if (complete && !platform::SyncFolder(destDir)) {
    ShowFileError(FormatText("Cannot flush folder %s", {destDir.empty() ? std::string(".") : destDir}));
    return false;
  }
  return complete;
}

// Writes a locked page into its new file and reads each part back from the
// file as soon as it is written, while the part is still in memory: the file
// is compared with what was meant, byte for byte, without a second pass over
// either once the page stands. A large page's room on the disk is set aside
// ahead of the writes.
class CheckedWriter {
 public:
  // `readBack` false: written only, for a page that is checked otherwise.
  // `pageSize`: the size of the page, to tell a large one.
  CheckedWriter(platform::FileHandle out, bool readBack, uint64_t pageSize)
      : out_(out), readBack_(readBack), reserving_(pageSize >= platform::kWorthReservingFrom) {}

  bool Put(const char* data, size_t size) {
    if (reserving_ && at_ + size > reservedTo_) {
      // Only a hint: a file system without it finds its room as before.
      const uint64_t length = at_ + size - reservedTo_ + kReserveStep;
      if (platform::ReserveFileSpace(out_, reservedTo_, length))
        reservedTo_ += length;
      else
        reserving_ = false;
      platform::ClearLastFileError();
    }
    if (!platform::WriteFile(out_, data, size)) return false;
    for (size_t done = 0; readBack_ && done < size;) {
      const size_t want = std::min(size - done, kPartSize);
      if (back_.size() < want) back_.reset(want);
      const int64_t got = platform::ReadFileAt(out_, at_ + done, back_.data(), want);
      if (got < 0) return false;
      if (got == 0) return Differs(at_ + done);
      const auto n = static_cast<size_t>(got);
      if (std::memcmp(back_.data(), data + done, n) != 0) {
        const char* first = std::mismatch(back_.data(), back_.data() + n, data + done).first;
        return Differs(at_ + done + static_cast<uint64_t>(first - back_.data()));
      }
      done += n;
    }
    at_ += size;
    return true;
  }

  // The bytes of `in` from `from` on: `length` of them, or all when negative.
  // False also when `in` ends before `length` bytes (`inFailed` set, as for
  // a read error). Each part is read twice, as nothing else holds its bytes
  // to compare the written file with: two readings that differ (`inDiffers`)
  // fail the copy.
  bool Copy(platform::FileHandle in, uint64_t from, int64_t length, bool& inFailed, bool& inDiffers) {
    inFailed = inDiffers = false;
    uint64_t left = length < 0 ? UINT64_MAX : static_cast<uint64_t>(length), at = from;
    while (left > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kPartSize));
      if (copied_.size() < want) copied_.reset(want);
      if (again_.size() < want) again_.reset(want);
      const int64_t got = platform::ReadFileAt(in, at, copied_.data(), want);
      if (got < 0 || (got == 0 && length >= 0)) return inFailed = true, false;
      if (got == 0) break;
      const auto n = static_cast<size_t>(got);
      for (size_t k = 0; k < n;) {
        const int64_t more = platform::ReadFileAt(in, at + k, again_.data() + k, n - k);
        if (more <= 0) return (more < 0 ? inFailed : inDiffers) = true, false;
        k += static_cast<size_t>(more);
      }
      if (std::memcmp(copied_.data(), again_.data(), n) != 0) return inDiffers = true, false;
      if (!Put(copied_.data(), n)) return false;
      left -= n;
      at += n;
    }
    return true;
  }

  // Gives back the room set aside past what was written.
  bool Finish() { return reservedTo_ <= at_ || platform::TrimFile(out_, at_); }

  platform::FileHandle handle() const { return out_; }
  // Where the file first held other bytes than were written to it.
  std::optional<uint64_t> differsAt;

 private:
  static constexpr uint64_t kReserveStep = uint64_t{8} << 20;
  // Parts of at most this size are read back: a part, the file's pages it
  // went into and the copy read back stay in the core's cache together.
  static constexpr size_t kPartSize = size_t{64} << 10;

  // Memory that is never cleared: only what a read fills is looked at.
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    size_t n = 0;
    void reset(size_t size) {
      bytes.reset(new char[size]);
      n = size;
    }
    size_t size() const { return n; }
    char* data() { return bytes.get(); }
  };

  bool Differs(uint64_t at) {
    differsAt = at;
    return false;
  }

  platform::FileHandle out_;
  bool readBack_;
  bool reserving_;
  uint64_t at_ = 0, reservedTo_ = 0;
  Buffer back_, copied_, again_;
};

// Everything that one lock holds; released by the destructor.
struct Lock {
  std::string templateName, backupPath, pagePath, password;
  bool wrapAsText = false;
  bool renameText = false;  // a text page that still carries its ".txt" name
  std::string lockedPath;  // the page's name once locked
  std::string heldPath;    // the page's file (a link's target)
  std::string targetPath;  // the file whose place the locked page takes
  bool isLink = false;     // the page's name is a symbolic link
  // A text page's locked page is a new file under the new name; the text
  // keeps its own name until the locked page stands there, checked.
  bool newName = false;
  platform::FileHandle page = platform::kNoFile;
  platform::FileIdentity pageIdentity;
  bool lockedStands = false;  // the new name holds our locked page
  bool keepLocked = false;    // a failure leaves it there all the same
  PageLockOptions options;
  bool alreadyLocked = false;  // the page was a locked page and is left alone
  // The locked page stands and was checked, but something is left undone:
  // what, in a message shown once the check has passed.
  std::string undone;
  bool lockedBut = false;  // ended locked with `undone` shown
  // The backup's flush goes with the locked page's (flushFileAndNamed).
  bool backupFlushPending = false;
  std::string payload;
  std::string payloadError;  // why the payload writer failed, when not for reading the page
  // The backup as written, and once it stands, opened again: the legacy
  // payload is enciphered from the page as its backup's bytes go past
  // beside it, so that the lock proves the two the same. A backup that is
  // the page's own file under a second name is that file read a second time.
  bool backupIsPage = false;
  platform::FileIdentity backupWritten;
  platform::FileHandle backupFile = platform::kNoFile;
  // The locked page is read back as it is written (CheckedWriter): what is
  // left to check once it stands is that its name leads to the file written,
  // and, for the strong payload, that the payload opens with the password.
  bool strongPayload = false;
  platform::FileIdentity lockedWritten;
  // A page locked on its own whose backup is a copy: the backup is copied a
  // part at a time as the payload is enciphered, each part read from the
  // page while the copy has just brought it into memory and compared with
  // the copy just written; it is flushed and named, and the template's files
  // installed, before the locked page is done. Any step of that which fails
  // fails the locked page's write, which is then never named.
  struct BackupAlongside {
    platform::AtomicWriteOptions options;
    std::function<bool()> thenInstall;  // the template's files, once the backup stands
    bool failed = false;                // the backup could not be made (LastFileError says why)
    bool installFailed = false;         // the template's files could not be installed (said)
  };
  BackupAlongside* alongside = nullptr;

  ~Lock() {
    platform::CloseFile(page);
    platform::CloseFile(backupFile);
  }

  bool Run();
  bool Conclude();
  // `ownKind`: what the page's name was found to be a moment before.
  bool Hold(platform::FileKind ownKind);
  bool SettleExistingBackup();
  platform::FileHandle OpenBackupAgain(std::string& problem);
  bool Fail();
  bool BuildPayload(const TemplateSource& source, const std::string& from);
  // `backupDiffers`: the backup holds other bytes than the page from that
  // byte on; `backupFailed`: it could not be read.
  // `copyTo`: the backup being written, which each part is copied into
  // first (`copyFailed` when it could not be); else the backup is read.
  bool StreamPayload(CheckedWriter& out, bool& readFailed, std::optional<uint64_t>& backupDiffers,
                     bool& backupFailed, platform::FileHandle copyTo = platform::kNoFile, bool* copyFailed = nullptr);
  bool BuildLockedPage(const TemplateSource& source);
  // The payload streamed with the backup alongside (BackupAlongside).
  bool WriteWithBackup(CheckedWriter& out, bool& readFailed, std::optional<uint64_t>& backupDiffers,
                       bool& backupFailed);
  bool CheckLockedPage();
  // From the backup, or from the file held (with what was written into it).
  bool RestorePage(bool fromHeld = false);
  bool GiveTextItsNewName();
};

// Opens the page and takes its hold, which is held for the whole lock: a
// second lock of the page stops here, or waits for the first to finish. The
// name must still lead to the file held, or the lock would hold a file that a
// finished lock has just replaced.
bool Lock::Hold(platform::FileKind ownKind) {
  // A lock takes seconds for the largest pages; a hold kept much longer is
  // not another lock's.
  constexpr auto kLongestWait = std::chrono::seconds(60);
  const auto giveUp = std::chrono::steady_clock::now() + kLongestWait;
  auto pause = std::chrono::milliseconds(2);
  for (bool first = true;; first = false) {
    isLink = (first ? ownKind : platform::OwnKindOf(pagePath)) == platform::FileKind::Link;
    heldPath = isLink ? platform::RealPath(pagePath) : pagePath;
    page = heldPath.empty() ? platform::kNoFile : platform::OpenForRead(heldPath);
    if (page == platform::kNoFile) {
      ShowFileError(FormatText("Cannot open page %s", {pagePath}));
      return false;
    }
    platform::FileIdentity named;
    const bool held = platform::TryLockFile(page);
    if (!held && platform::LastFileErrorNumber() != EWOULDBLOCK) {
      ShowFileError(FormatText("Cannot open page %s", {pagePath}));
      return false;
    }
    if (!platform::GetFileIdentity(page, pageIdentity) || !platform::GetPathIdentity(heldPath, named)) {
      ShowFileError(FormatText("Cannot open page %s", {pagePath}));
      return false;
    }
    if (held && named.SameFile(pageIdentity)) return true;
    if (!options.waitForHold || std::chrono::steady_clock::now() > giveUp) {
      platform::ShowErrorMessage(FormatText(
          "Page %s is being locked by another program.\nTry again when it has finished.", {pagePath}));
      return false;
    }
    // Tried again from the name: a lock that finished meanwhile has put a
    // new file there.
    platform::CloseFile(page);
    page = platform::kNoFile;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::milliseconds(100));
  }
}

// Whether `b` holds the bytes of `a`, read from their starts: all of them
// (`same`), or only a first part of them, maybe none (`part`).
bool SameBytes(platform::FileHandle a, platform::FileHandle b, bool& same, bool& part) {
  same = part = false;
  if (!platform::SeekFile(a, 0) || !platform::SeekFile(b, 0)) return false;
  std::vector<char> x(1 << 16), y(1 << 16);
  for (;;) {
    int64_t n = platform::ReadFile(a, x.data(), x.size());
    if (n < 0) return false;
    // Whole chunks of the other: a read may deliver less than asked.
    int64_t m = 0;
    while (m < n) {
      int64_t k = platform::ReadFile(b, y.data() + m, static_cast<uint64_t>(n - m));
      if (k < 0) return false;
      if (k == 0) {  // shorter
        part = std::memcmp(x.data(), y.data(), static_cast<size_t>(m)) == 0;
        return true;
      }
      m += k;
    }
    if (std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0) return true;
    if (n == 0) {
      char extra;
      int64_t k = platform::ReadFile(b, &extra, 1);
      if (k < 0) return false;
      same = k == 0;
      return true;
    }
  }
}

// An unattended lock replaces an existing backup file only when it holds
// the page's bytes already (a lock of the page that stopped half-way), or
// only their first part, maybe none (one whose backup was named but not yet
// on the disk when the power failed): nothing of it is lost.
bool Lock::SettleExistingBackup() {
  platform::FileHandle kept = platform::OpenForRead(backupPath);
  bool same = false, part = false;
  const bool compared = kept != platform::kNoFile && SameBytes(page, kept, same, part);
  if (!compared) ShowFileError(FormatText("Cannot read backup file %s", {backupPath}));
  platform::CloseFile(kept);
  if (compared && !same && !part)
    // Worded as a line of the site lock's report, the one unattended caller.
    platform::ShowErrorMessage(FormatText("backup file %s exists already and holds something else than the page",
                                          {backupPath}));
  return compared && (same || part);
}

// Takes a text page's locked page away again after a failure: the text
// itself never left its name.
bool Lock::Fail() {
  if (newName && lockedStands && !keepLocked && !platform::DeleteFile(lockedPath))
    ShowFileError(FormatText("Cannot delete file %s", {lockedPath}));
  return false;
}

bool Lock::Run() {
  if (!CheckLockRequest(templateName, backupPath, pagePath, password, options.backupByLink && options.unattended))
    return false;
  if (renameText && (backupPath == lockedPath || platform::SameDirectoryEntry(backupPath, lockedPath))) {
    platform::ShowErrorMessage(
        FormatText("Backup file %s is the page itself.\nChoose another backup file.", {backupPath}));
    return false;
  }

  // The page. A special file is refused without being opened in a way that
  // could block; a link is followed, and the file it leads to is locked in
  // place, so that no name serves the plain page afterwards.
  const platform::FileKind own = platform::OwnKindOf(pagePath);
  platform::FileKind kind = own == platform::FileKind::Link ? platform::KindOf(pagePath) : own;
  if (kind != platform::FileKind::Regular && kind != platform::FileKind::Missing) {
    platform::ShowErrorMessage(FormatText("Page %s is not an ordinary file.", {pagePath}));
    return false;
  }
  if (!Hold(own)) return false;
  Reached(LockStep::PageHeld);
  // Asked of the file held: another lock of it has either finished, and
  // this is its locked page, or not begun.
  std::string unread;
  switch (LockedStateOf(page, pagePath, unread)) {
    case LockedState::kLocked:
      if (options.skipLocked) {
        alreadyLocked = true;
        return false;
      }
      // Locked again, a locked page would need its password twice, and its
      // backup would take the first lock in place of the only copy of the
      // original.
      platform::ShowErrorMessage(FormatText(
          "Page %s is locked already.\nTo change its password or template, unlock it first (sealdex --unlock), "
          "or put its backup back in its place and lock that.",
          {pagePath}));
      return false;
    case LockedState::kPlain:
      break;
    case LockedState::kUnreadable:
      ShowFileError(FormatText("Cannot read page %s to tell whether it is locked already", {pagePath}));
      return false;
  }
  if (options.whenPlain && !options.whenPlain()) return false;
  if (options.createBackupFolder && !platform::CreateFolders(base::ExtractFilePath(backupPath))) {
    ShowFileError(FormatText("Cannot create the folder of backup file %s", {backupPath}));
    return false;
  }
  newName = renameText && !isLink;
  targetPath = newName ? lockedPath : heldPath;

  if (renameText && platform::OwnKindOf(lockedPath) != platform::FileKind::Missing) {
    platform::ShowErrorMessage(FormatText("Cannot rename file %s\nto %s\nA file of that name exists.",
                                          {pagePath, lockedPath}));
    return false;
  }

  // The template, checked before anything is written (or once for a run
  // of many pages, by LoadTemplate).
  const std::string templateDir = base::TemplatesDir + templateName + "/";
  TemplateSource source;
  std::vector<std::string> ownNames;
  const std::vector<std::string>* names = &ownNames;
  if (options.loadedTemplate) {
    source = options.loadedTemplate->source;
    names = &options.loadedTemplate->names;
  } else {
    source.indexPath = templateDir + "index.html";
    if (platform::KindOf(source.indexPath) == platform::FileKind::Missing) {
      source.isPage = true;
      source.indexPath = heldPath;
    }
    switch (ReadTemplateSource(source)) {
      case TemplateCheck::Fits:
        break;
      case TemplateCheck::Wrong:
        platform::ShowErrorMessage("Wrong Template.");
        return false;
      case TemplateCheck::Unreadable:
        ShowFileError(FormatText("Cannot open file %s", {source.indexPath}));
        return false;
    }
    if (!ListTemplateNames(templateDir, "", ownNames)) return false;
  }

  // Nothing that the template puts beside the page may be the page or the
  // backup: the copy would replace it.
  const std::string destDir = base::ExtractFilePath(lockedPath);
  for (const std::string& path : {lockedPath, targetPath}) {
    if (std::string name = TemplateNameAt(*names, destDir, path); !name.empty()) {
      platform::ShowErrorMessage(FormatText(
          "Page %s has the name of the file %s of the template \"%s\".\nRename the page or choose another template.",
          {pagePath, name, templateName}));
      return false;
    }
  }
  if (std::string name = TemplateNameAt(*names, destDir, backupPath); !name.empty()) {
    platform::ShowErrorMessage(FormatText(
        "Backup file %s would be replaced by the file %s of the template \"%s\".\nChoose another backup file.",
        {backupPath, name, templateName}));
    return false;
  }

  // The backup: an ordinary file is replaced only when the user says so;
  // anything else is never replaced.
  platform::FileKind backupKind = platform::KindOf(backupPath);
  if (backupKind != platform::FileKind::Missing && backupKind != platform::FileKind::Regular) {
    platform::ShowErrorMessage(
        FormatText("Backup file %s is not an ordinary file.\nChoose another backup file.", {backupPath}));
    return false;
  }
  const bool replaceBackup = backupKind == platform::FileKind::Regular;
  if (replaceBackup && options.unattended) {
    if (!SettleExistingBackup()) return false;
  } else if (replaceBackup) {
    platform::Answer answer = platform::ShowMessageBox(
        {FormatText("Backup file %s is exists.\nReplace it?", {backupPath}), "Question",
         platform::Buttons::YesNo, platform::Icon::Warning, false, /*defaultNo=*/true});
    if (answer == platform::Answer::No) return false;
  }
  Reached(LockStep::BackupSettled);

  // From here on the disk changes. What a killed lock left in these folders
  // goes first (a caller that prepared the folders has cleared them once).
  if (!options.templateFilesInPlace) {
    platform::RemoveStaleTemporaries(base::ExtractFilePath(backupPath));
    platform::RemoveStaleTemporaries(base::ExtractFilePath(targetPath));
  }

  // The backup, whole and flushed, before anything takes the page's place.
  // A backup that appeared after the question is kept.
  bool backupInPlace = false;
  platform::AtomicWriteOptions backupOptions;
  backupOptions.replace = replaceBackup;
  backupOptions.renamed = &backupInPlace;
  backupOptions.written = &backupWritten;
  // A caller that locks many pages at once flushes the backup's data and
  // then its folder together with theirs, before this page goes on.
  const bool grouped = options.flushFile && options.flushFolder;
  const bool flushNamed = grouped && options.flushNamed;
  if (grouped) {
    // With flushNamed, its data goes to the disk with its name, below.
    backupOptions.flush = flushNamed ? [](platform::FileHandle) { return true; } : options.flushFile;
    backupOptions.flushFolder = false;
  }
  bool known = platform::GetFileIdentity(page, pageIdentity);
  backupOptions.mode = static_cast<int>(pageIdentity.mode);
  backupOptions.owner = pageIdentity.owner;
  backupOptions.group = pageIdentity.group;
  // The payload is built while the backup goes to the disk. It is read from
  // the page, whose bytes are those of the backup: a page that changes
  // after the copy fails the check before the rename.
  bool payloadFailed = false;
  backupOptions.whileFlushing = [&] {
    payloadFailed = !BuildPayload(source, heldPath);
    return !payloadFailed;
  };
  // The page's own file as its backup, where it can be linked: nothing is
  // copied, and the file the locked page displaces stays as the backup
  // instead of being freed.
  bool linked = false;
  // A name given to the page's file, or taken from it, changes its change
  // time and its count of names: taken in, for the last look before the
  // rename, unless its size or time of change show that its bytes changed
  // meanwhile (that look then finds it so).
  auto namesChanged = [&](int64_t added) {
    platform::FileIdentity now;
    if (!platform::GetFileIdentity(page, now)) return false;
    if (now.size == pageIdentity.size && now.modified == pageIdentity.modified) {
      pageIdentity.changed = now.changed;
      pageIdentity.links = static_cast<uint64_t>(static_cast<int64_t>(now.links) - added);
    }
    return true;
  };
  if (known && flushNamed && options.backupByLink && !replaceBackup && platform::LinkOpenFile(page, backupPath)) {
    linked = backupInPlace = true;
    // The backup's name is none of the page's names that go on serving it.
    known = namesChanged(1);
    payloadFailed = known && !BuildPayload(source, heldPath);
  }
  // A backup that is the page's file under another name (a lock that
  // stopped once it had made it) loses that name to the copy below.
  platform::FileIdentity kept;
  const bool keptIsPage = known && replaceBackup && options.backupByLink &&
                          platform::GetPathIdentity(backupPath, kept) && kept.SameFile(pageIdentity);
  // Copied alongside the payload: see BackupAlongside.
  const bool alongsideCopy = !grouped && !linked && source.writer == WriteLegacy && !source.isPage;
  // Where it cannot be linked, a copy (which meets a backup that appeared
  // meanwhile as the link did).
  bool backedUp = known && !payloadFailed &&
                  (linked || alongsideCopy || platform::WriteFileAtomically(
                                 backupPath,
                                 [&](platform::FileHandle out) {
                                   return platform::CopyFileData(page, 0, static_cast<int64_t>(pageIdentity.size), out);
                                 },
                                 backupOptions));
  if (backedUp && keptIsPage) backedUp = namesChanged(0);
  // A backup whose name may not be on the disk yet is no backup: the page
  // stays as it is.
  if (backedUp && grouped && flushNamed && options.flushFileAndNamed)
    backupFlushPending = true;
  else if (backedUp && grouped)
    backedUp = flushNamed ? options.flushNamed(backupPath) : options.flushFolder(base::ExtractFilePath(backupPath));
  auto backupFailed = [&] {
    if (payloadFailed && !payloadError.empty())
      platform::ShowErrorMessage(payloadError);
    else if (payloadFailed)
      ShowFileError(FormatText("Cannot read page %s", {pagePath}));
    else if (!replaceBackup && !backupInPlace && platform::LastFileErrorNumber() == EEXIST)
      platform::ShowErrorMessage(FormatText(
          "Backup file %s appeared while the page was being locked.\nIt has been kept; choose another backup file.",
          {backupPath}));
    else
      ShowFileError(FormatText("Cannot copy file %s\n to backup file %s", {pagePath, backupPath}));
    return Fail();
  };
  if (!backedUp) return backupFailed();

  // The template's other files go beside the page before the locked page
  // does, so that the locked page never stands without its script.
  const std::string emptyName;
  auto install = [&] { return options.templateFilesInPlace || InstallTemplateFiles(templateDir, destDir, &emptyName); };
  if (alongsideCopy) {
    BackupAlongside along;
    along.options = backupOptions;
    along.thenInstall = install;
    alongside = &along;
    const bool built = BuildLockedPage(source);
    alongside = nullptr;
    if (!built) return along.failed ? backupFailed() : Fail();
    return Conclude();
  }
  if (!install()) return Fail();
  if (source.isPage) source.indexPath = backupPath;  // the page's bytes, now kept there

  // The legacy payload is enciphered from the page beside its backup, read
  // again now that it stands.
  backupIsPage = linked;
  if (source.writer == WriteLegacy && !linked && options.checked) {
    std::string problem;
    backupFile = OpenBackupAgain(problem);
    if (backupFile == platform::kNoFile) {
      platform::ShowErrorMessage(problem + "\nThe page was left as it was.");
      return Fail();
    }
  }

  if (!BuildLockedPage(source)) return Fail();
  return Conclude();
}

// The backup this lock wrote, opened again by its name to be read a second
// time; kNoFile, with the message in `problem`, when it cannot be read or is
// no longer the file written.
platform::FileHandle Lock::OpenBackupAgain(std::string& problem) {
  platform::FileIdentity now;
  platform::FileHandle file = platform::OpenForRead(backupPath);
  if (file == platform::kNoFile || !platform::GetFileIdentity(file, now)) {
    problem = platform::WithLastFileError(FormatText("Cannot read backup file %s", {backupPath}));
  } else if (!now.SameFile(backupWritten) || now.size != pageIdentity.size) {
    problem = FormatText("Backup file %s was replaced by another program while page %s was being locked.",
                         {backupPath, pagePath});
  } else {
    return file;
  }
  platform::CloseFile(file);
  return platform::kNoFile;
}

// The locked page stands: its check, a text page's new name, and what the
// user is told.
bool Lock::Conclude() {
  Reached(LockStep::LockedPageInPlace);
  if (!CheckLockedPage()) return Fail();
  Reached(LockStep::Checked);
  if (!GiveTextItsNewName()) return Fail();
  if (!undone.empty()) {
    // Locked and checked: the message must say so, or a second lock of the
    // locked page would take it for the page.
    platform::ShowErrorMessage(undone);
    lockedBut = true;
    return false;
  }
  // The locked page takes the page's name; another name of the same file (a
  // hard link) goes on serving the plain page, which the user must know.
  if (pageIdentity.links > 1) {
    platform::ShowMessageBox(
        {FormatText("Page %s has %s other name(s) (hard links), which the lock leaves as they are: they "
                    "still hold the plain page.",
                    {pagePath, std::to_string(pageIdentity.links - 1)}),
         "Warning", platform::Buttons::Ok, platform::Icon::Warning, false});
  }
  return true;
}

// The last step of a text page's lock: the locked page stands, checked,
// under the new name, and now the name of the text goes. Until this moment a
// kill leaves the text under its own name, whole.
bool Lock::GiveTextItsNewName() {
  if (!renameText) return true;
  if (isLink) {
    // The link's target holds the locked page; the link takes the new name.
    if (platform::MoveFileNoReplace(pagePath, lockedPath)) return true;
    ShowFileError(FormatText("Cannot rename file %s\nto %s", {pagePath, lockedPath}));
    // Its target holds the locked page; the link keeps the old name, so the
    // page's bytes go back there.
    if (!RestorePage()) {
      ShowFileError(FormatText("The page could not be put back: its original is in backup file %s", {backupPath}));
    }
    return false;
  }
  // The text must still be the file that was locked: another program's new
  // file under its name is not ours to remove. Looked at first here, and
  // again once the name is taken away, at its last moment.
  platform::FileIdentity named, now;
  std::string lookFailed;
  const auto unchanged = [&](const platform::FileIdentity& file) {
    if (!platform::GetFileIdentity(page, now)) {
      lookFailed = platform::LastFileError();
      return false;
    }
    // Moving the name changes the file's ctime: size and mtime tell an edit.
    return file.SameFile(pageIdentity) && now.size == pageIdentity.size && now.modified == pageIdentity.modified;
  };
  auto changedMessage = [&] {
    if (platform::LastFileErrorNumber() != 0 && platform::LastFileErrorNumber() != ENOENT) {
      ShowFileError(FormatText("Cannot open page %s", {pagePath}));
    } else {
      platform::ShowErrorMessage(FormatText(
          "Page %s was changed by another program while it was being locked.\nIts new content has been kept; "
          "lock it again.",
          {pagePath}));
    }
    return false;
  };
  platform::ClearLastFileError();
  if (!platform::GetPathIdentity(pagePath, named) || !platform::GetFileIdentity(page, now) ||
      !named.SameFile(pageIdentity) || !now.SameContent(pageIdentity))
    return changedMessage();
  Reached(LockStep::TextNameGoing);
  bool refused = false;
  std::string keptAt;
  platform::ClearLastFileError();
  if (!platform::RemoveFileIfAccepted(pagePath, unchanged, refused, keptAt)) {
    if (refused && !lookFailed.empty() && keptAt.empty()) {
      platform::ShowErrorMessage(FormatText("Cannot look at page %s for changes at the last moment; the lock was undone.",
                                            {pagePath}) + "\n" + lookFailed);
      return false;
    }
    if (!keptAt.empty() && !refused) {
      // The text's name is gone and the locked page checked: locked, with
      // the text left under a hidden name.
      keepLocked = true;
      undone = platform::WithLastFileError(FormatText(
          "Page %s is locked as %s, but the text could not be removed from %s: delete that file.",
          {pagePath, lockedPath, keptAt}));
      return true;
    }
    if (!keptAt.empty()) {
      platform::ShowErrorMessage(FormatText(
          lookFailed.empty() ? "Page %s was changed by another program while it was being locked.\nIts new content is "
                               "kept in %s."
                             : "Page %s could not be looked at for changes at the last moment.\nIts content is kept "
                               "in %s.",
          {pagePath, keptAt}));
      return false;
    }
    if (refused) platform::ClearLastFileError();
    if (refused || platform::LastFileErrorNumber() == ENOENT) return changedMessage();
    ShowFileError(FormatText("Cannot delete file %s", {pagePath}));
    return false;
  }
  // The text's name is gone: the lock is done, whatever the flush says.
  keepLocked = true;
  const std::string folder = base::ExtractFilePath(pagePath);
  if (!platform::SyncFolder(folder)) {
    undone = platform::WithLastFileError(FormatText(
        "Page %s is locked as %s, but its folder could not be flushed: the lock may not survive a power failure. "
        "Do not lock it again; its original is in backup file %s.",
        {pagePath, lockedPath, backupPath}));
  }
  return true;
}

// The locked page, read back from the disk, must open to the backup's bytes:
// a lock that wrote something else would leave the page's name serving a
// page that nobody can read. When it does not, the page's bytes go back
// under its name.
bool Lock::CheckLockedPage() {
  // A page that could not be read back is no more checked than one that
  // differs; the check's message carries the system's reason for that.
  std::string difference;
  bool checked = true;
  platform::FileIdentity named;
  if (!options.checked) {
    // Measured without its check (the bench).
  } else if (!platform::GetPathIdentity(lockedPath, named) || !named.SameFile(lockedWritten) ||
             named.size != lockedWritten.size || named.modified != lockedWritten.modified) {
    // Read back as it was written: the name must lead to that very file, as
    // it was when its data was on the disk.
    checked = false;
    difference = platform::WithLastFileError(FormatText(
        "The locked page \"%s\" is no longer the file that was written and read back: another program replaced "
        "or changed it.",
        {lockedPath}));
  } else if (strongPayload) {
    // The strong payload is opened with the password too, from memory, and
    // compared with a second reading of the page's bytes: the backup, or the
    // page's own file where that is the backup. Only the form this lock
    // wrote counts: a page is never also tried as a wrapped text, nor a text
    // as a page.
    platform::FileHandle original = backupIsPage ? page : OpenBackupAgain(difference);
    checked = original != platform::kNoFile &&
              StrongPayloadOpensTo(payload, password, original, wrapAsText, lockedPath, backupPath, difference);
    if (!backupIsPage) platform::CloseFile(original);
  }
  std::string().swap(payload);
  if (checked) return true;
  platform::ClearLastFileError();
  // A text page's own name never left it: taking the locked page away
  // (Fail) undoes the lock.
  if (!newName && !RestorePage()) {
    // The locked page keeps the name; the page's bytes are in the backup.
    ShowFileError(FormatText("%s\nThe page could not be put back: its original is in backup file %s",
                             {difference, backupPath}));
    return false;
  }
  platform::ShowErrorMessage(FormatText("%s\nThe lock was undone: page %s holds its original again.",
                                        {difference, pagePath}));
  return false;
}

// Puts the page's bytes, kept in the backup, back in the locked page's place.
// Back under the name but its folder not flushed is still back.
bool Lock::RestorePage(bool fromHeld) {
  platform::FileHandle kept = fromHeld ? page : platform::OpenForRead(backupPath);
  bool inPlace = false;
  platform::AtomicWriteOptions options;
  options.mode = static_cast<int>(pageIdentity.mode);
  options.owner = pageIdentity.owner;
  options.group = pageIdentity.group;
  options.renamed = &inPlace;
  bool restored = kept != platform::kNoFile &&
                  platform::WriteFileAtomically(
                      targetPath,
                      [&](platform::FileHandle out) {
                        return platform::CopyFileData(kept, 0, fromHeld ? -1 : static_cast<int64_t>(pageIdentity.size),
                                                      out);
                      },
                      options);
  if (!fromHeld) platform::CloseFile(kept);
  return restored || inPlace;
}

bool Lock::BuildPayload(const TemplateSource& source, const std::string& from) {
  // The legacy payload is not built here: it goes straight from the page
  // into the locked page's file as it is written (BuildLockedPage), a part
  // at a time, so that no page is ever held whole.
  if (source.writer == WriteLegacy) return true;
  // As many bytes as were copied to the backup; a page that grew or shrank
  // since is caught by the check before the rename.
  TFastIO io;
  if (!io.Open(from)) return false;
  auto next = [&io](size_t max, const uint8_t*& bytes) { return io.ReadSpan(max, bytes); };
  platform::ClearLastFileError();
  if (source.writer == WriteStrong && options.strongWriter) {
    payloadError.clear();
    if (options.strongWriter(pageIdentity.size, wrapAsText, payload, next, payloadError)) return true;
    if (payloadError == "Cannot read the page.") payloadError.clear();
    return false;
  }
  return source.writer(pageIdentity.size, password, wrapAsText, payload, next, payloadError);
}

// Writes the legacy payload of the held page into `out` as it is read and
// enciphered, part by part, each part compared first with a second reading
// of the same bytes: from the backup, or where the backup is the page's own
// file, from that file again. `readFailed` tells a page that could not be
// read from a file that could not be written.
bool Lock::StreamPayload(CheckedWriter& out, bool& readFailed, std::optional<uint64_t>& backupDiffers,
                         bool& backupFailed, platform::FileHandle copyTo, bool* copyFailed) {
  readFailed = backupFailed = false;
  const bool copying = copyTo != platform::kNoFile;
  const bool compare = options.checked;
  const platform::FileHandle second = copying ? copyTo : backupIsPage ? page : backupFile;
  // A small page needs no more room than its own size.
  const auto room = static_cast<size_t>(std::min<uint64_t>(kPayloadPartSize, pageIdentity.size + 1));
  std::vector<uint8_t> buffer(room), again(compare ? room : 0);
  uint64_t done = 0;
  PayloadSource next = [&](size_t max, const uint8_t*& bytes) -> size_t {
    const size_t want = std::min(max, buffer.size());
    const auto part = static_cast<int64_t>(std::min<uint64_t>(want, pageIdentity.size - done));
    if (copying && !platform::CopyFileData(page, done, part, copyTo)) {
      *copyFailed = true;
      return 0;
    }
    // At its offset: a copy made on the way may have moved the file's own.
    int64_t n = platform::ReadFileAt(page, done, buffer.data(), want);
    // A page that ends early is caught as one that cannot be read; a page
    // that grew is read as far as it was copied to the backup.
    if (n <= 0) {
      readFailed = true;
      return 0;
    }
    const auto got = static_cast<size_t>(n);
    for (size_t at = 0; compare && at < got;) {
      const int64_t k = platform::ReadFileAt(second, done + at, again.data() + at, got - at);
      if (k < 0) {
        backupFailed = true;
        return 0;
      }
      if (k == 0) {
        backupDiffers = done + at;  // shorter than the page
        return 0;
      }
      at += static_cast<size_t>(k);
    }
    if (compare && std::memcmp(buffer.data(), again.data(), got) != 0) {
      const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(got);
      const auto first = std::mismatch(buffer.begin(), end, again.begin()).first;
      backupDiffers = done + static_cast<uint64_t>(first - buffer.begin());
      return 0;
    }
    done += got;
    bytes = buffer.data();
    return got;
  };
  // The disk is set to work on what is written while the rest is
  // enciphered, so that the flush that follows waits for the last part only.
  constexpr uint64_t kWriteBackEvery = uint64_t{16} << 20;
  uint64_t unflushed = 0;
  PayloadSink sink = [&](const char* text, size_t size) {
    if (!out.Put(text, size)) return false;
    if ((unflushed += size) >= kWriteBackEvery) {
      unflushed = 0;
      // Only a hint: whatever it meets, the flush meets again and reports.
      platform::StartWriteBack(out.handle());
      if (copying) platform::StartWriteBack(copyTo);
      platform::ClearLastFileError();
    }
    return true;
  };
  if (copying && pageIdentity.size >= platform::kWorthReservingFrom) {
    platform::ReserveFileSpace(copyTo, 0, pageIdentity.size);  // a hint, as for any large copy
    platform::ClearLastFileError();
  }
  return StreamLegacyPayload(pageIdentity.size, password, wrapAsText, next, sink);
}

bool Lock::WriteWithBackup(CheckedWriter& out, bool& readFailed, std::optional<uint64_t>& backupDiffers,
                           bool& backupFailed) {
  bool ran = false, streamed = false, copyFailed = false;
  const bool backedUp = platform::WriteFileAtomically(
      backupPath,
      [&](platform::FileHandle copy) {
        ran = true;
        streamed = StreamPayload(out, readFailed, backupDiffers, backupFailed, copy, &copyFailed);
        return streamed;
      },
      alongside->options);
  if (!backedUp) {
    // The payload's own failures are told as the locked page's; the rest
    // are the backup's.
    alongside->failed = !ran || streamed || copyFailed;
    return false;
  }
  if (!alongside->thenInstall()) {
    alongside->installFailed = true;
    return false;
  }
  return true;
}

bool Lock::BuildLockedPage(const TemplateSource& source) {
  // The template's text around the payload: kept in memory by a run of many
  // pages, else copied from its file (where the page is its own template,
  // that text is as large as the page).
  const LoadedTemplate* kept =
      !source.isPage && options.loadedTemplate && options.loadedTemplate->textKept ? options.loadedTemplate.get()
                                                                                   : nullptr;
  platform::FileHandle tmpl = platform::kNoFile;
  uint64_t tmplSize = 0;
  if (!kept && ((tmpl = platform::OpenForRead(source.indexPath)) == platform::kNoFile ||
                !platform::GetFileSize(tmpl, tmplSize) || tmplSize < source.end)) {
    ShowFileError(FormatText("Cannot read file %s", {source.indexPath}));
    platform::CloseFile(tmpl);
    return false;
  }
  struct Closer {
    platform::FileHandle file;
    ~Closer() { platform::CloseFile(file); }  // only read: its close loses nothing
  } closeTmpl{tmpl};

  // Built beside the page and put in its place in one rename, after the
  // last look at the page: a page that another program changed meanwhile
  // keeps that program's content. A text page's locked page takes a name
  // that is free; a file that appeared there meanwhile is kept.
  bool changed = false, inPlace = false;
  platform::AtomicWriteOptions options;
  options.replace = !newName;
  options.mode = static_cast<int>(pageIdentity.mode);
  options.owner = pageIdentity.owner;
  options.group = pageIdentity.group;
  options.renamed = &inPlace;
  options.beforeRename = [&] {
    Reached(LockStep::BeforeRename);
    platform::FileIdentity now, named;
    if (!platform::GetFileIdentity(page, now)) return false;
    if (!platform::GetPathIdentity(heldPath, named)) {
      // A page that is gone was removed by another program: nothing of
      // ours may take its place.
      changed = errno == ENOENT;
      return false;
    }
    changed = !named.SameFile(pageIdentity) || !now.SameContent(pageIdentity);
    if (!changed) Reached(LockStep::Renaming);
    return !changed;
  };
  // An edit saved between that look and the rename is caught here, after the
  // rename's last moment: the name is taken by an exchange, and the file it
  // displaced must be the page held, unchanged, or it goes back. (Renaming
  // changes a file's ctime, so size and mtime tell a change from here on.)
  bool putBack = false, restoreHeld = false;
  std::string keptAt, lookFailed;
  options.putBack = &putBack;
  options.displacedKeptAt = &keptAt;
  if (!newName) {
    options.acceptDisplaced = [&](const platform::FileIdentity* displaced) {
      platform::FileIdentity now;
      if (!platform::GetFileIdentity(page, now)) {
        // Not known to be unchanged, so not ours to let go.
        lookFailed = platform::LastFileError();
        return false;
      }
      const bool same = now.size == pageIdentity.size && now.modified == pageIdentity.modified;
      if (!displaced) {
        // This file system cannot exchange: an edit saved under a new file
        // goes unseen, but one written into the held file is still at hand.
        restoreHeld = !same;
        changed = !same;
        return same;
      }
      changed = !displaced->SameFile(pageIdentity) || !same;
      return !changed;
    };
  }
  const bool streamed = source.writer == WriteLegacy;
  bool readFailed = false;
  // Flushed together with other pages' by a caller that locks many.
  const bool grouped = Lock::options.flushFile && Lock::options.flushFolder;
  if (grouped && backupFlushPending) {
    // The backup goes to the disk with this file, before its rename.
    options.flush = [this](platform::FileHandle out) { return Lock::options.flushFileAndNamed(out, backupPath); };
    options.flushFolder = false;
  } else if (grouped) {
    options.flush = Lock::options.flushFile;
    options.flushFolder = false;
  }
  strongPayload = !streamed;
  options.written = &lockedWritten;
  std::optional<uint64_t> writtenDiffers, backupDiffers;
  bool tmplFailed = false, tmplDiffers = false, backupFailed = false;
  bool ok = platform::WriteFileAtomically(
      targetPath,
      [&](platform::FileHandle out) {
        CheckedWriter writer(out, Lock::options.checked, pageIdentity.size);
        const bool written =
            (kept ? writer.Put(kept->head.data(), kept->head.size())
                  : writer.Copy(tmpl, 0, static_cast<int64_t>(source.start), tmplFailed, tmplDiffers)) &&
            (!streamed  ? writer.Put(payload.data(), payload.size())
             : alongside ? WriteWithBackup(writer, readFailed, backupDiffers, backupFailed)
                         : StreamPayload(writer, readFailed, backupDiffers, backupFailed)) &&
            (kept ? writer.Put(kept->tail.data(), kept->tail.size())
                  : writer.Copy(tmpl, source.end, -1, tmplFailed, tmplDiffers)) &&
            writer.Finish();
        writtenDiffers = writer.differsAt;
        // Let go of before the flushes that follow: on Windows a flush of the
        // backup opens it for writing, which a reader of it would refuse.
        platform::CloseFile(backupFile);
        backupFile = platform::kNoFile;
        return written;
      },
      options);
  // The strong payload is kept for its check (CheckLockedPage), which opens
  // it from memory.
  if (!ok) std::string().swap(payload);
  lockedStands = inPlace;
  if (ok && grouped && !Lock::options.flushFolder(base::ExtractFilePath(targetPath))) {
    // Locked and in place, as with a folder flush that fails in the write.
    undone = platform::WithLastFileError(FormatText(
        "Page %s is locked, but its folder could not be flushed: the lock may not survive a power failure. "
        "Do not lock it again; its original is in backup file %s.",
        {pagePath, backupPath}));
  }
  if (ok) return true;
  // Said by the caller, or said already.
  if (alongside && (alongside->failed || alongside->installFailed)) return false;
  // The page is back under its name: that is flushed as the write would have
  // flushed it, at its best.
  if (putBack && grouped) Lock::options.flushFolder(base::ExtractFilePath(targetPath));
  if (restoreHeld) {
    // Written into while the name was taken: the held file has the edit,
    // and goes back under the name.
    if (!RestorePage(true)) {
      ShowFileError(FormatText("Page %s was changed by another program while it was being locked, and its new "
                               "content could not be put back: its content before the change is in backup file %s",
                               {pagePath, backupPath}));
      return false;
    }
  }
  if (inPlace && !changed && !restoreHeld) {
    // The locked page has its name; what is left is not worth undoing it
    // for. The check goes on, and the message says what stays undone.
    // Where the name could not be exchanged (Windows, some file systems),
    // a look at the held page that failed after the rename leaves the lock
    // standing, unconfirmed: that is what the message says, with the
    // look's own reason.
    undone = !keptAt.empty()
                 ? platform::WithLastFileError(FormatText(
                       "Page %s is locked, but the plain page it replaced is still in %s: delete that file.",
                       {pagePath, keptAt}))
             : !lookFailed.empty()
                 ? FormatText("Page %s is locked, but it could not be looked at for a change saved at the last "
                              "moment; compare it with its original in backup file %s.",
                              {pagePath, backupPath}) + "\n" + lookFailed
                 : platform::WithLastFileError(FormatText(
                       "Page %s is locked, but its folder could not be flushed: the lock may not survive a power "
                       "failure. Do not lock it again; its original is in backup file %s.",
                       {pagePath, backupPath}));
    return true;
  }
  if (changed && inPlace && !keptAt.empty()) {
    platform::ShowErrorMessage(FormatText(
        "Page %s was changed by another program while it was being locked.\nIts new content is kept in %s; "
        "the page's name holds the lock of its old content.",
        {pagePath, keptAt}));
  } else if (changed) {
    platform::ShowErrorMessage(FormatText(
        "Page %s was changed by another program while it was being locked.\nIts new content has been kept; "
        "lock it again.",
        {pagePath}));
  } else if (!lookFailed.empty()) {
    platform::ShowErrorMessage(FormatText("Cannot look at page %s for changes at the last moment; the lock was undone.",
                                          {pagePath}) + "\n" + lookFailed);
  } else if (backupDiffers) {
    platform::ShowErrorMessage(FormatText(
        "Page %s and its backup file %s differ from byte %s on, so the page was not locked: it may have been "
        "changed while it was being locked, or the disk may be failing. Lock it again.",
        {pagePath, backupPath, std::to_string(*backupDiffers)}));
  } else if (writtenDiffers) {
    platform::ShowErrorMessage(FormatText(
        "Locked page %s, read back as it was written, holds other bytes than were written to it from byte %s on, "
        "so the page was left as it was.",
        {lockedPath, std::to_string(*writtenDiffers)}));
  } else if (tmplDiffers) {
    platform::ShowErrorMessage(FormatText(
        "File %s gave other bytes when it was read a second time, so page %s was left as it was: the disk or its "
        "file system may be failing.",
        {source.indexPath, pagePath}));
  } else if (backupFailed) {
    ShowFileError(FormatText("Cannot read backup file %s", {backupPath}));
  } else if (tmplFailed) {
    ShowFileError(FormatText("Cannot read file %s", {source.indexPath}));
  } else if (readFailed) {
    ShowFileError(FormatText("Cannot read page %s", {pagePath}));
  } else {
    ShowFileError(FormatText("Cannot write locked page %s", {lockedPath}));
  }
  return false;
}

}  // namespace

// Why no browser could take the password, or empty when one can: the
// decoder compares the bytes of what the visitor types, so bytes that are not
// UTF-8 text, and characters that a password field does not take (line
// breaks and other control characters), make a page that never opens.
std::string PasswordProblem(const std::string& password) {
  if (password.empty()) return "The password is empty. Type a password to lock the page.";
  const auto* p = reinterpret_cast<const uint8_t*>(password.data());
  const auto* end = p + password.size();
  while (p < end) {
    uint32_t c = *p;
    int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0 || end - p <= more) return "The password is not UTF-8 text, so no browser can type it.";
    if (more > 0) c &= 0x3F >> more;
    for (int i = 1; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return "The password is not UTF-8 text, so no browser can type it.";
      c = c << 6 | (p[i] & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (c < kLeast[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return "The password is not UTF-8 text, so no browser can type it.";
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
      return "The password holds a line break or another control character, so no browser can type it.";
    p += more + 1;
  }
  return std::string();
}

std::optional<std::string> DeclaredPayloadFormat(const std::string& templateHead) {
  const std::string declaration = kFormatDeclaration;
  size_t at = templateHead.find(declaration);
  if (at == std::string::npos) return std::nullopt;
  at += declaration.size();
  size_t end = templateHead.find('"', at);
  return templateHead.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool IsTextPage(const std::string& pagePath) { return platform::ExtractFileExt(pagePath) == ".txt"; }

std::string LockedPagePath(const std::string& pagePath) {
  return IsTextPage(pagePath) ? pagePath + ".html" : pagePath;
}

bool LockPageFile(const std::string& templateName, const std::string& backupPath,
                  const std::string& pagePath, const std::string& password) {
  Lock lock;
  lock.templateName = templateName;
  lock.backupPath = backupPath;
  lock.pagePath = pagePath;
  lock.password = password;
  lock.wrapAsText = lock.renameText = IsTextPage(pagePath);
  lock.lockedPath = LockedPagePath(pagePath);
  return lock.Run();
}

bool LockPage(const std::string& templateName, const std::string& backupPath,
              const std::string& pagePath, const std::string& password, bool wrapAsText) {
  Lock lock;
  lock.templateName = templateName;
  lock.backupPath = backupPath;
  lock.pagePath = pagePath;
  lock.password = password;
  lock.wrapAsText = wrapAsText;
  lock.lockedPath = pagePath;
  return lock.Run();
}

LockOutcome LockPageWith(const std::string& templateName, const std::string& backupPath,
                         const std::string& pagePath, const std::string& password, const PageLockOptions& options) {
  Lock lock;
  lock.templateName = templateName;
  lock.backupPath = backupPath;
  lock.pagePath = pagePath;
  lock.password = password;
  lock.options = options;
  lock.wrapAsText = lock.renameText = IsTextPage(pagePath);
  lock.lockedPath = LockedPagePath(pagePath);
  if (lock.Run()) return LockOutcome::Locked;
  if (lock.alreadyLocked) return LockOutcome::AlreadyLocked;
  return lock.lockedBut ? LockOutcome::LockedBut : LockOutcome::Failed;
}

void InstallTemplate(const std::string& templateDir, const std::string& pagePath) {
  const std::string pageName = base::ExtractFileName(pagePath);
  InstallTemplateFiles(templateDir, base::ExtractFilePath(pagePath), &pageName);
}

LockStepHook SetLockStepHook(LockStepHook hook) { return std::exchange(StepHook, std::move(hook)); }

}  // namespace lock
