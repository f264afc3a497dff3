#include "lock/LockPage.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "lock/FastIO.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "shell/Paths.h"

namespace {

constexpr char kBeginMarker[] = "//Page Begin";
constexpr char kEndMarker[] = "//Page End";
// Both markers must begin within this many positions of where their search
// starts.
constexpr uint64_t kMarkerLimit = 30000;
constexpr char kTextOpening[] = " <html><body><pre>";
constexpr char kTextClosing[] = "</pre></body></html>";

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

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The written form of every byte value, looked up once per enciphered byte.
struct WrittenForm {
  char chars[2];
  uint8_t length;
};

constexpr bool WrittenAsItself(unsigned v) {
  return (v >= 32 && v <= 38) || (v >= 40 && v <= 47) || (v >= 58 && v <= 59) ||
         (v >= 63 && v <= 64) || (v >= 71 && v <= 91) || (v >= 93 && v <= 96) ||
         (v >= 103 && v <= 126);
}

constexpr std::array<WrittenForm, 256> MakeWrittenForms() {
  std::array<WrittenForm, 256> forms{};
  for (unsigned v = 0; v < 256; ++v) {
    if (WrittenAsItself(v))
      forms[v] = {{static_cast<char>(v), 0}, 1};
    else
      forms[v] = {{kHexDigits[v >> 4], kHexDigits[v & 15]}, 2};
  }
  return forms;
}

constexpr std::array<WrittenForm, 256> kWrittenForms = MakeWrittenForms();

// Writes the payload line by line. The key position runs on across all
// lines. It is as wide as the password, so that every byte of a password of
// any length takes its turn.
class PayloadWriter {
 public:
  PayloadWriter(const std::string& password, std::string& payload)
      : password_(password), payload_(payload) {
    uint8_t check = 0;
    for (char c : password) check ^= static_cast<uint8_t>(c);
    payload_ += '\'';
    payload_ += kHexDigits[check >> 4];
    payload_ += kHexDigits[check & 15];
    payload_ += "',";
    payload_ += LineBreak;
  }

  void BeginLine() { line_length_ = 0; }

  void Encipher(uint8_t b) {
    uint8_t v = static_cast<uint8_t>(password_[k_]) ^ b ^ kPayloadMask;
    const WrittenForm& form = kWrittenForms[v];
    line_[line_length_] = form.chars[0];
    line_[line_length_ + 1] = form.chars[1];
    line_length_ += form.length;
    if (++k_ == password_.size()) k_ = 0;
  }

  void EndLine() {
    payload_ += '\'';
    payload_.append(line_.data(), line_length_);
    payload_ += "',";
    payload_ += LineBreak;
  }

  void EncipherLine(const char* text) {
    BeginLine();
    for (const char* p = text; *p; ++p) Encipher(static_cast<uint8_t>(*p));
    EndLine();
  }

  // Turns the final "," and line break into ");" and a line break.
  void Finish() {
    payload_.resize(payload_.size() - (LineBreak.size() + 1));
    payload_ += ");";
    payload_ += LineBreak;
  }

 private:
  const std::string& password_;
  std::string& payload_;
  size_t k_ = 0;
  std::vector<char> line_ = std::vector<char>(2 * static_cast<size_t>(std::max(LineLength, 20)));
  size_t line_length_ = 0;
};

size_t PayloadCapacity(uint64_t sourceBytes) {
  uint64_t lines = sourceBytes / static_cast<uint64_t>(LineLength) + 4;
  return static_cast<size_t>(2 * sourceBytes + lines * (3 + LineBreak.size()) + 8);
}

// Builds the payload from `size` source bytes that `next` delivers one at a
// time; false as soon as `next` cannot deliver one.
template <class NextByte>
bool WritePayload(uint64_t size, const std::string& password, bool wrapAsText, std::string& payload,
                  NextByte next) {
  payload.clear();
  payload.reserve(PayloadCapacity(size + (wrapAsText ? 38 : 0)));
  PayloadWriter writer(password, payload);
  if (wrapAsText) writer.EncipherLine(kTextOpening);
  for (uint64_t at = 0; at < size; at += static_cast<uint64_t>(LineLength)) {
    writer.BeginLine();
    uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(LineLength), size - at);
    for (uint64_t i = 0; i < take; ++i) {
      uint8_t b;
      if (!next(b)) return false;
      writer.Encipher(b);
    }
    writer.EndLine();
  }
  if (wrapAsText) writer.EncipherLine(kTextClosing);
  writer.Finish();
  return true;
}

// The extension of the page path's file name, its dot included.
std::string ExtensionOf(const std::string& path) {
  std::string name = ExtractFileName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Refuses a lock that cannot end well before anything on disk is touched.
bool CheckLockRequest(const std::string& templateName, const std::string& backupPath,
                      const std::string& pagePath, const std::string& password) {
  // A template is a folder directly under the templates folder; a name that
  // would lead anywhere else (or to the templates folder itself) is none.
  if (templateName.empty() || templateName == "." || templateName == ".." ||
      templateName.find('/') != std::string::npos) {
    platform::ShowErrorMessage(FormatText("Unknown template \"%s\".", {templateName}));
    return false;
  }
  if (password.empty()) {
    platform::ShowErrorMessage("The password is empty. Type a password to lock the page.");
    return false;
  }
  // Copying the page onto itself and then installing the template over it
  // would leave its bytes nowhere.
  if (backupPath == pagePath || platform::SameFile(backupPath, pagePath)) {
    platform::ShowErrorMessage(
        FormatText("Backup file %s is the page itself.\nChoose another backup file.", {backupPath}));
    return false;
  }
  return true;
}

}  // namespace

std::string EncodePayloadByte(uint8_t v) {
  const WrittenForm& form = kWrittenForms[v];
  return std::string(form.chars, form.length);
}

std::string BuildPayload(const std::string& source, const std::string& password, bool wrapAsText) {
  std::string payload;
  size_t at = 0;
  WritePayload(source.size(), password, wrapAsText, payload, [&](uint8_t& b) {
    b = static_cast<uint8_t>(source[at++]);
    return true;
  });
  return payload;
}

bool LockPageFile(const std::string& templateName, const std::string& backupPath,
                  const std::string& pagePath, const std::string& password) {
  if (!CheckLockRequest(templateName, backupPath, pagePath, password)) return false;
  if (ExtensionOf(pagePath) != ".txt") return LockPage(templateName, backupPath, pagePath, password, false);

  // A text page becomes NAME.txt.html, but never over a file that is there.
  const std::string htmlPath = pagePath + ".html";
  if (backupPath == htmlPath) {
    platform::ShowErrorMessage(
        FormatText("Backup file %s is the page itself.\nChoose another backup file.", {backupPath}));
    return false;
  }
  if (!platform::MoveFileNoReplace(pagePath, htmlPath)) {
    platform::ShowErrorMessage(FormatText("Cannot rename file %s\nto %s", {pagePath, htmlPath}));
    return false;
  }
  return LockPage(templateName, backupPath, htmlPath, password, true);
}

bool LockPage(const std::string& templateName, const std::string& backupPath,
              const std::string& pagePath, const std::string& password, bool wrapAsText) {
  if (!CheckLockRequest(templateName, backupPath, pagePath, password)) return false;

  if (platform::FileExists(backupPath)) {
    platform::Answer answer = platform::ShowMessageBox(
        {FormatText("Backup file %s is exists.\nReplace it?", {backupPath}), "Question",
         platform::Buttons::YesNo, platform::Icon::Warning, false});
    if (answer == platform::Answer::No) return false;
  }

  // Without a backup the template must not replace the page: its bytes would
  // exist nowhere else.
  if (!platform::CopyFileReplace(pagePath, backupPath)) {
    platform::ShowErrorMessage(
        FormatText("Cannot copy file %s\n to backup file %s", {pagePath, backupPath}));
    return false;
  }

  InstallTemplate(TemplatesDir + templateName + "/", pagePath);

  TFastIO source, target;
  if (!source.Open(backupPath) || !target.Open(pagePath)) return false;

  if (!target.Find(kBeginMarker, kMarkerLimit)) {
    platform::ShowErrorMessage("Wrong Template.");
    return false;
  }
  // The payload starts after the marker and the CR LF that follows it.
  const uint64_t start = target.Position + sizeof kBeginMarker - 1 + 2;
  if (!target.Find(kEndMarker, kMarkerLimit) || target.Position < start) {
    platform::ShowErrorMessage("Wrong Template.");
    return false;
  }
  const uint64_t end = target.Position;

  // The backup is read to its true size, so a stored 0 byte is enciphered
  // like any other; a 0 that is not in the read window is a read error.
  std::string payload;
  auto next = [&source](uint8_t& b) {
    b = source.ReadChar();
    return b != 0 || (source.Position - 1 >= source.BufStart &&
                      source.Position - 1 - source.BufStart < static_cast<uint64_t>(source.BufLen));
  };
  if (!WritePayload(source.GetSize(), password, wrapAsText, payload, next)) return false;

  target.Position = start;
  return target.Replace(payload, static_cast<int64_t>(end - start));
}

void InstallTemplate(const std::string& templateDir, const std::string& pagePath) {
  const std::string destDir = ExtractFilePath(pagePath);
  const std::string pageName = ExtractFileName(pagePath);
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(templateDir, entries)) return;

  for (const platform::DirEntry& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    if (entry.isDirectory) {
      // An existing folder is fine: the copies go into it. A subfolder's own
      // "index.html" keeps its name, since only the top-level one is the page.
      platform::CreateDirectory(destDir + entry.name);
      InstallTemplate(templateDir + entry.name + "/", destDir + entry.name + "/index.html");
      continue;
    }
    const std::string& target = entry.name == "index.html" ? pageName : entry.name;
    if (!platform::CopyFileReplace(templateDir + entry.name, destDir + target))
      platform::ShowErrorMessage(
          FormatText("Cannot copy file %s\nto directory %s", {templateDir + entry.name, destDir}));
  }
}
