#include "lock/LockPage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "lock/FastIO.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "base/Paths.h"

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

// The written form of every byte value, looked up once per enciphered byte:
// its one or two characters in the low 16 bits (first character lowest) and
// its length above them.
constexpr bool WrittenAsItself(unsigned v) {
  return (v >= 32 && v <= 38) || (v >= 40 && v <= 47) || (v >= 58 && v <= 59) ||
         (v >= 63 && v <= 64) || (v >= 71 && v <= 91) || (v >= 93 && v <= 96) ||
         (v >= 103 && v <= 126);
}

constexpr std::array<uint32_t, 256> MakeWrittenForms() {
  std::array<uint32_t, 256> forms{};
  for (unsigned v = 0; v < 256; ++v) {
    if (WrittenAsItself(v))
      forms[v] = v | 1u << 16;
    else
      forms[v] = static_cast<uint32_t>(kHexDigits[v >> 4]) |
                 static_cast<uint32_t>(kHexDigits[v & 15]) << 8 | 2u << 16;
  }
  return forms;
}

constexpr std::array<uint32_t, 256> kWrittenForms = MakeWrittenForms();

// Writes the payload line by line. The key position runs on across all
// lines. It is as wide as the password, so that every byte of a password of
// any length takes its turn.
class PayloadWriter {
 public:
  PayloadWriter(const std::string& password, std::string& payload) : payload_(payload) {
    uint8_t check = 0;
    for (char c : password) check ^= static_cast<uint8_t>(c);
    // The key stream (each password byte XOR the mask) repeats with the
    // password's length; it is laid out several times over so that the
    // inner loop runs long stretches without wrapping.
    size_t copies = (kMinKeyRun + password.size() - 1) / password.size();
    for (size_t i = 0; i < copies; ++i)
      for (char c : password) key_.push_back(static_cast<uint8_t>(c) ^ kPayloadMask);
    payload_ += '\'';
    payload_ += kHexDigits[check >> 4];
    payload_ += kHexDigits[check & 15];
    payload_ += "',";
    payload_ += LineBreak;
  }

  void BeginLine() { line_length_ = 0; }

  // Enciphers `n` bytes into the current line: v = P[k] ^ b ^ M, written in
  // its form. Both digits of a form are stored and the line advances by the
  // form's length, which keeps the loop free of branches but the key's wrap.
  void Encipher(const uint8_t* bytes, size_t n) {
    char* out = line_.data() + line_length_;
    while (n > 0) {
      size_t run = std::min(n, key_.size() - k_);
      const uint8_t* key = key_.data() + k_;
      for (size_t i = 0; i < run; ++i) {
        uint32_t form = kWrittenForms[key[i] ^ bytes[i]];
        uint16_t chars = static_cast<uint16_t>(form);
        std::memcpy(out, &chars, 2);
        out += form >> 16;
      }
      bytes += run;
      n -= run;
      k_ += run;
      if (k_ == key_.size()) k_ = 0;
    }
    line_length_ = static_cast<size_t>(out - line_.data());
  }

  void EndLine() {
    payload_ += '\'';
    payload_.append(line_.data(), line_length_);
    payload_ += "',";
    payload_ += LineBreak;
  }

  void EncipherLine(const char* text) {
    BeginLine();
    Encipher(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    EndLine();
  }

  // Turns the final "," and line break into ");" and a line break.
  void Finish() {
    payload_.resize(payload_.size() - (LineBreak.size() + 1));
    payload_ += ");";
    payload_ += LineBreak;
  }

 private:
  static constexpr size_t kMinKeyRun = 256;
  std::string& payload_;
  std::vector<uint8_t> key_;  // the password's bytes, each XOR the mask, repeated
  size_t k_ = 0;
  std::vector<char> line_ = std::vector<char>(2 * static_cast<size_t>(std::max(LineLength, 20)) + 1);
  size_t line_length_ = 0;
};

size_t PayloadCapacity(uint64_t sourceBytes) {
  uint64_t lines = sourceBytes / static_cast<uint64_t>(LineLength) + 4;
  return static_cast<size_t>(2 * sourceBytes + lines * (3 + LineBreak.size()) + 8);
}

// Builds the payload from `size` source bytes. `next(max, bytes)` delivers
// the next 1 to `max` of them at `bytes` and returns how many, or 0 when it
// cannot deliver any; the payload is then incomplete and the result false.
template <class NextBytes>
bool WritePayload(uint64_t size, const std::string& password, bool wrapAsText, std::string& payload,
                  NextBytes next) {
  payload.clear();
  payload.reserve(PayloadCapacity(size + (wrapAsText ? 38 : 0)));
  PayloadWriter writer(password, payload);
  if (wrapAsText) writer.EncipherLine(kTextOpening);
  for (uint64_t at = 0; at < size;) {
    writer.BeginLine();
    uint64_t lineEnd = std::min(size, at + static_cast<uint64_t>(LineLength));
    while (at < lineEnd) {
      const uint8_t* bytes = nullptr;
      size_t n = next(static_cast<size_t>(lineEnd - at), bytes);
      if (n == 0) return false;
      writer.Encipher(bytes, n);
      at += n;
    }
    writer.EndLine();
  }
  if (wrapAsText) writer.EncipherLine(kTextClosing);
  writer.Finish();
  return true;
}

// Takes up to `max` bytes at Position out of the read window, loading it
// first when needed. The backup is read to its true size, so a stored 0 byte
// is a byte like any other; a window that does not hold Position after the
// load means a read error.
size_t ReadFromWindow(TFastIO& io, size_t max, const uint8_t*& bytes) {
  io.PeekChar();
  if (io.Position < io.BufStart || io.Position - io.BufStart >= static_cast<uint64_t>(io.BufLen)) return 0;
  size_t offset = static_cast<size_t>(io.Position - io.BufStart);
  size_t n = std::min(max, static_cast<size_t>(io.BufLen) - offset);
  bytes = io.Buffer + offset;
  io.Position += n;
  return n;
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
  uint32_t form = kWrittenForms[v];
  const char chars[2] = {static_cast<char>(form & 0xFF), static_cast<char>(form >> 8 & 0xFF)};
  return std::string(chars, form >> 16);
}

std::string BuildPayload(const std::string& source, const std::string& password, bool wrapAsText) {
  std::string payload;
  size_t at = 0;
  WritePayload(source.size(), password, wrapAsText, payload, [&](size_t max, const uint8_t*& bytes) {
    bytes = reinterpret_cast<const uint8_t*>(source.data()) + at;
    at += max;
    return max;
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

  std::string payload;
  auto next = [&source](size_t max, const uint8_t*& bytes) { return ReadFromWindow(source, max, bytes); };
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
