#include "lock/Unlock.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Paths.h"
#include "lock/LegacyPayload.h"
#include "lock/LockPage.h"
#include "lock/StrongUnlock.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"

namespace lock {

namespace {

constexpr char kBeginMarker[] = "//Page Begin";
constexpr char kEndMarker[] = "//Page End";
// The lock looks for "//Page Begin" only among the first this many positions.
constexpr size_t kMarkerLimit = 30000;
// The payload starts after the marker and the CR LF a template puts after it.
constexpr size_t kPayloadOffset = sizeof kBeginMarker - 1 + 2;
constexpr char kFormatDeclaration[] = "<meta name=\"sealdex-format\" content=\"";
constexpr std::string_view kTextOpening = " <html><body><pre>";
constexpr std::string_view kTextClosing = "</pre></body></html>";

// Where "//Page Begin" begins within the first kMarkerLimit positions of
// `head`, or npos. Looked for from its "P": a search from its first
// character would stop at every "/" of a plain page (a few every line of
// HTML), and the site lock asks this of every page.
size_t FindBeginMarker(const std::string& head) {
  constexpr std::string_view kFromP = std::string_view(kBeginMarker).substr(2);
  const std::string_view examined(head.data(), std::min(head.size(), kMarkerLimit - 1 + sizeof kBeginMarker - 1));
  for (size_t at = 2; (at = examined.find(kFromP, at)) != std::string_view::npos; ++at)
    if (examined[at - 2] == '/' && examined[at - 1] == '/') return at - 2;
  return std::string::npos;
}

constexpr size_t kReadChunk = size_t{1} << 17;

// From this size on, the read-back check reads the locked page on a second
// thread while it works on the original: below it, a thread costs more than
// it saves.
constexpr uint64_t kReadAheadFrom = uint64_t{8} << 20;

// Reads a file front to back on a thread of its own, a few chunks ahead of
// the one taking them, so that the reading and the work on what was read
// run on two cores.
class ReadAhead {
 public:
  ReadAhead(platform::FileHandle file, size_t chunk) : file_(file), chunk_(chunk) {
    for (auto& slot : slots_) slot.reset(new char[chunk]);
    thread_ = std::thread([this] { Run(); });
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // As FileStream::Next: the chunk stays valid until the next call.
  bool Next(const char*& data, size_t& size) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (taken_) {
      // The chunk handed out last time is free again.
      first_ = (first_ + 1) % kSlots;
      --ready_;
      taken_ = false;
      changed_.notify_all();
    }
    changed_.wait(hold, [&] { return ready_ > 0 || ended_; });
    if (ready_ == 0) {
      if (failed_) return false;
      size = 0;
      return true;
    }
    data = slots_[first_].get();
    size = sizes_[first_];
    taken_ = true;
    return true;
  }

 private:
  static constexpr size_t kSlots = 4;

  void Run() {
    for (;;) {
      size_t slot;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return ready_ < kSlots || stop_; });
        if (stop_) return;
        slot = (first_ + ready_) % kSlots;
      }
      // The slot is this thread's alone until it is counted as ready.
      const int64_t n = platform::ReadFile(file_, slots_[slot].get(), chunk_);
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (n <= 0) {
          ended_ = true;
          failed_ = n < 0;
        } else {
          sizes_[slot] = static_cast<size_t>(n);
          ++ready_;
        }
      }
      changed_.notify_all();
      if (n <= 0) return;
    }
  }

  platform::FileHandle file_;
  size_t chunk_;
  std::unique_ptr<char[]> slots_[kSlots];
  size_t sizes_[kSlots] = {};
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t first_ = 0, ready_ = 0;  // the oldest chunk read, and how many are (the one handed out included)
  bool taken_ = false, ended_ = false, failed_ = false, stop_ = false;
  std::thread thread_;  // last: it starts once everything above is ready
};

// Receives deciphered bytes in order; false stops the reading.
using Sink = std::function<bool(const char*, size_t)>;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// A file read front to back in large chunks.
class FileStream {
 public:
  FileStream() = default;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream() {
    ahead_.reset();  // its thread reads the file until it stops
    if (owned_) platform::CloseFile(file_);
  }
  bool Open(const std::string& path) {
    file_ = platform::OpenForRead(path);
    return file_ != platform::kNoFile;
  }
  // Reads an open file of the caller's from its start; it stays open.
  bool Attach(platform::FileHandle file) {
    owned_ = false;
    file_ = file;
    return platform::SeekFile(file, 0);
  }
  // The next bytes at `data`, `size` 0 at the end; false on a read error.
  bool Next(const char*& data, size_t& size) {
    if (ahead_) return ahead_->Next(data, size);
    // Not cleared: every byte used is read first.
    if (!buffer_) buffer_.reset(new char[Capacity()]);
    int64_t n = platform::ReadFile(file_, buffer_.get(), Capacity());
    if (n < 0) return false;
    data = buffer_.get();
    size = static_cast<size_t>(n);
    return true;
  }
  // The most bytes one Next gives: a chunk, or less for a small file (a
  // site's pages are read several times each, and a chunk's room costs).
  size_t Capacity() {
    if (capacity_ == 0) {
      uint64_t size = 0;
      capacity_ = platform::GetFileSize(file_, size) && size < kReadChunk
                      ? std::max<size_t>(size_t{1} << 16, static_cast<size_t>(size) + 1)
                      : kReadChunk;
    }
    return capacity_;
  }
  // From here on, a large file is read ahead on a thread of its own.
  void ReadAheadWhenLarge() {
    if (!ahead_ && Size() >= kReadAheadFrom) ahead_ = std::make_unique<ReadAhead>(file_, Capacity());
  }
  // The file's size as it is now (0 when it cannot be told): room to keep
  // for what is still to come.
  uint64_t Size() const {
    uint64_t size = 0;
    return platform::GetFileSize(file_, size) ? size : 0;
  }

 private:
  platform::FileHandle file_ = platform::kNoFile;
  bool owned_ = true;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  std::unique_ptr<ReadAhead> ahead_;
};

// How a character of a payload literal reads: a byte by itself, the first
// of a hexadecimal pair, the end of the literal, or nothing the lock writes.
enum CharClass : uint8_t { kSelf, kHex, kQuote, kBad };

constexpr int HexValue(unsigned c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> classes{};
  for (unsigned c = 0; c < 256; ++c)
    classes[c] = HexValue(c) >= 0 ? kHex : c == '\'' ? kQuote : WrittenAsItself(c) ? kSelf : kBad;
  return classes;
}

constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

constexpr std::array<int8_t, 256> MakeHexValues() {
  std::array<int8_t, 256> values{};
  for (unsigned c = 0; c < 256; ++c) values[c] = static_cast<int8_t>(HexValue(c));
  return values;
}

constexpr std::array<int8_t, 256> kHexValues = MakeHexValues();

// Reads the legacy payload as it streams past: the check literal, then
// literals of written forms separated by "," and CR LF, closed by ");", CR
// LF and "//Page End". Every value is deciphered with the password's bytes
// in turn. Without a password only the structure is checked.
class LegacyPayloadReader {
 public:
  LegacyPayloadReader(const std::string& password, const Sink* sink) : sink_(sink) {
    for (char c : password) {
      key_.push_back(static_cast<uint8_t>(c) ^ kPayloadMask);
      check_ ^= static_cast<uint8_t>(c);
    }
    checkPassword_ = !key_.empty();
    // Without a password the values are still deciphered, with a key of
    // nothing, and thrown away: one loop serves both.
    if (key_.empty()) key_.push_back(0);
    // Whole copies of the key laid end to end keep its cycle and make its
    // wrap rare in the loop.
    const std::vector<uint8_t> once = key_;
    while (key_.size() < 256) key_.insert(key_.end(), once.begin(), once.end());
  }

  bool done() const { return state_ == kDone; }
  bool stopped() const { return stopped_; }
  const std::string& error() const { return error_; }

  // Takes the next bytes of the file, from the payload's first byte on, and
  // hands what they decipher to the sink.
  bool Feed(const char* data, size_t size) {
    // A chunk never deciphers to more values than it has bytes, so the
    // output needs no check per value.
    if (out_.size() < size) out_.resize(size);
    used_ = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    size_t i = 0;
    while (i < size && state_ != kDone) {
      uint8_t c = p[i];
      switch (state_) {
        case kCheckOpen:
          if (c != '\'') return Damaged(i);
          state_ = kCheckHigh;
          break;
        case kCheckHigh:
        case kCheckLow: {
          int v = kHexValues[c];
          if (v < 0) return Damaged(i);
          checkRead_ = static_cast<uint8_t>(checkRead_ << 4 | v);
          state_ = state_ == kCheckHigh ? kCheckLow : kCheckClose;
          break;
        }
        case kCheckClose:
          if (c != '\'') return Damaged(i);
          if (checkPassword_ && checkRead_ != check_) {
            error_ = "Wrong password.";
            return false;
          }
          state_ = kAfterLiteral;
          break;
        case kAfterLiteral:
          if (c == ',') {
            Expect(",\r\n'", kLiteral);
          } else if (c == ')') {
            Expect(");\r\n//Page End", kDone);
          } else {
            return Damaged(i);
          }
          break;
        case kExpect:
          if (c != expect_[expectAt_]) return Damaged(i);
          if (++expectAt_ == expect_.size()) state_ = afterExpect_;
          break;
        case kHexLow: {
          int v = kHexValues[c];
          if (v < 0) return Damaged(i);
          out_[used_++] = static_cast<char>(static_cast<uint8_t>(high_ << 4 | v) ^ key_[k_]);
          if (++k_ == key_.size()) k_ = 0;
          state_ = kLiteral;
          break;
        }
        case kLiteral: {
          // The bulk of the payload: one literal, up to its closing quote
          // or the end of the chunk.
          char* out = out_.data() + used_;
          const uint8_t* key = key_.data();
          const size_t keySize = key_.size();
          size_t k = k_;
          size_t j = i;
          bool closed = false, damaged = false;
          while (j < size) {
            uint8_t d = p[j];
            uint8_t cls = kClasses[d];
            uint8_t v;
            if (cls == kSelf) {
              v = d;
              ++j;
            } else if (cls == kHex) {
              if (j + 1 == size) {
                high_ = static_cast<uint8_t>(kHexValues[d]);
                state_ = kHexLow;
                ++j;
                break;
              }
              int lo = kHexValues[p[j + 1]];
              if (lo < 0) {
                ++j;
                damaged = true;
                break;
              }
              v = static_cast<uint8_t>(kHexValues[d] << 4 | lo);
              j += 2;
            } else if (cls == kQuote) {
              closed = true;
              ++j;
              break;
            } else {
              damaged = true;
              break;
            }
            *out++ = static_cast<char>(v ^ key[k]);
            if (++k == keySize) k = 0;
          }
          used_ = static_cast<size_t>(out - out_.data());
          k_ = k;
          if (damaged) return Damaged(j);
          if (closed) state_ = kAfterLiteral;
          i = j;
          continue;
        }
        case kDone:
          break;
      }
      ++i;
    }
    offset_ += size;
    return Flush();
  }

 private:
  enum State { kCheckOpen, kCheckHigh, kCheckLow, kCheckClose, kAfterLiteral, kExpect, kLiteral, kHexLow, kDone };

  void Expect(std::string_view text, State after) {
    // `text` starts with the byte just read.
    expect_ = text;
    expectAt_ = 1;
    afterExpect_ = after;
    state_ = kExpect;
  }

  bool Flush() {
    if (!sink_ || !checkPassword_ || used_ == 0) return true;
    bool ok = (*sink_)(out_.data(), used_);
    used_ = 0;
    if (!ok) stopped_ = true;
    return ok;
  }

  bool Damaged(size_t at) {
    char where[32];
    std::snprintf(where, sizeof where, "%llu", static_cast<unsigned long long>(offset_ + at));
    error_ = std::string("the payload is damaged at its byte ") + where + ".";
    return false;
  }

  const Sink* sink_;
  std::vector<uint8_t> key_;
  bool checkPassword_ = false;
  uint8_t check_ = 0, checkRead_ = 0, high_ = 0;
  size_t k_ = 0;
  std::vector<char> out_;
  size_t used_ = 0;
  State state_ = kCheckOpen;
  std::string_view expect_;
  size_t expectAt_ = 0;
  State afterExpect_ = kDone;
  uint64_t offset_ = 0;
  bool stopped_ = false;
  std::string error_;
};

enum class ReadResult { kOk, kFailed, kStopped };

// Finds the payload of the locked page at `path` and reads it in its
// format. With an empty password the structure alone is checked; otherwise
// the deciphered bytes go to `sink`. kStopped when the sink ended it.
ReadResult ReadPayloadFrom(FileStream& in, const std::string& path, const std::string& password, const Sink* sink,
                           std::string& error, bool* readFailed = nullptr);

ReadResult ReadPayload(const std::string& path, const std::string& password, const Sink* sink,
                       std::string& error) {
  FileStream in;
  if (!in.Open(path)) {
    error = platform::WithLastFileError("Cannot open file " + path);
    return ReadResult::kFailed;
  }
  return ReadPayloadFrom(in, path, password, sink, error);
}

// The same for a file already open; `readFailed` tells a file that could not
// be read from one that is no locked page.
ReadResult ReadPayloadFrom(FileStream& in, const std::string& path, const std::string& password, const Sink* sink,
                           std::string& error, bool* readFailed) {
  bool unused = false;
  bool& failedRead = readFailed ? *readFailed : unused;
  failedRead = false;
  const std::string readError = "Cannot read file " + path;  // its reason is added where it fails

  // Enough of the file's start to hold the marker and the template's text before it.
  std::string head;
  const char* data = nullptr;
  size_t size = 0;
  bool atEnd = false;
  while (head.size() < kMarkerLimit + kPayloadOffset) {
    if (!in.Next(data, size)) {
      failedRead = true;
      error = platform::WithLastFileError(readError);
      return ReadResult::kFailed;
    }
    if (size == 0) {
      atEnd = true;
      break;
    }
    head.append(data, size);
  }

  size_t begin = FindBeginMarker(head);
  if (begin == std::string::npos) {
    error = Quoted(path) + " is not a locked page: it has no \"//Page Begin\" marker.";
    return ReadResult::kFailed;
  }
  bool strong = false;
  size_t declaration = head.find(kFormatDeclaration);
  if (declaration < begin) {
    size_t nameStart = declaration + sizeof kFormatDeclaration - 1;
    size_t nameEnd = head.find('"', nameStart);
    std::string name = head.substr(nameStart, nameEnd == std::string::npos ? 0 : nameEnd - nameStart);
    if (!IsStrongFormatName(name)) {
      error = Quoted(path) + " declares the payload format \"" + name + "\", which Sealdex does not know.";
      return ReadResult::kFailed;
    }
    strong = true;
  }
  const std::string damaged = "The locked page " + Quoted(path) + " is damaged: ";
  const size_t start = std::min(head.size(), begin + kPayloadOffset);

  if (strong) {
    // Kept whole, and only once: a string left to grow by doubling would
    // hold the payload nearly twice over.
    std::string rest;
    rest.reserve(static_cast<size_t>(std::max<uint64_t>(in.Size(), head.size()) - start));
    rest.append(head, start);
    while (!atEnd) {
      if (!in.Next(data, size)) {
        failedRead = true;
        error = platform::WithLastFileError(readError);
        return ReadResult::kFailed;
      }
      atEnd = size == 0;
      rest.append(data, size);
    }
    size_t end = rest.find(kEndMarker);
    if (end == std::string::npos) {
      error = damaged + "it has no \"//Page End\" marker.";
      return ReadResult::kFailed;
    }
    std::string_view payload(rest.data(), end);
    if (password.empty()) {
      if (LooksLikeStrongPayload(payload)) return ReadResult::kOk;
      error = damaged + "its payload does not read as one.";
      return ReadResult::kFailed;
    }
    // Chunk by chunk, so that the page itself is never held whole.
    bool stopped = false;
    std::string reason;
    auto chunk = [&](const char* data, size_t size) {
      stopped = sink && !(*sink)(data, size);
      return !stopped;
    };
    if (OpenStrongPayloadInChunks(payload, password, chunk, reason)) return ReadResult::kOk;
    if (stopped) return ReadResult::kStopped;
    error = reason;
    return ReadResult::kFailed;
  }

  LegacyPayloadReader reader(password, password.empty() ? nullptr : sink);
  bool ok = reader.Feed(head.data() + start, head.size() - start);
  while (ok && !reader.done() && !atEnd) {
    if (!in.Next(data, size)) {
      failedRead = true;
      error = platform::WithLastFileError(readError);
      return ReadResult::kFailed;
    }
    atEnd = size == 0;
    ok = reader.Feed(data, size);
  }
  if (reader.stopped()) return ReadResult::kStopped;
  if (!ok) {
    error = reader.error() == "Wrong password." ? reader.error() : damaged + reader.error();
    return ReadResult::kFailed;
  }
  if (!reader.done()) {
    error = damaged + "its payload breaks off before \"//Page End\".";
    return ReadResult::kFailed;
  }
  return ReadResult::kOk;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool IsWrappedText(std::string_view page) {
  return page.size() >= kTextOpening.size() + kTextClosing.size() && page.substr(0, kTextOpening.size()) == kTextOpening &&
         EndsWith(page, kTextClosing);
}

// One form the deciphered page may take to count as the original: the
// original file's bytes, optionally between a fixed opening and closing.
class Expectation {
 public:
  Expectation(std::string_view opening, std::string_view closing) : opening_(opening), closing_(closing) {}

  bool Open(const std::string& path) { return file_.Open(path); }
  // The original from an open file of the caller's, read from its start.
  bool Attach(platform::FileHandle file) { return file_.Attach(file); }
  bool alive() const { return alive_; }
  bool readFailed() const { return readFailed_; }
  uint64_t matched() const { return matched_; }
  bool longer() const { return longer_; }
  // How many of the matched bytes are the original's own.
  uint64_t matchedOfOriginal() const {
    uint64_t own = matched_ > opening_.size() ? matched_ - opening_.size() : 0;
    return std::min(own, fileBytes_);
  }

  // Compares the next deciphered bytes; false from the first difference on.
  bool Match(const char* data, size_t size) {
    while (alive_ && size > 0) {
      std::string_view fixed = phase_ == 0 ? opening_ : closing_;
      size_t n;
      if (phase_ == 1) {
        if (left_ == 0 && !Refill()) continue;
        n = std::min(size, left_);
        if (std::memcmp(data, at_, n) != 0) return Mismatch(data, at_, n);
        at_ += n;
        left_ -= n;
        fileBytes_ += n;
      } else {
        if (fixedAt_ == fixed.size()) {
          if (phase_ == 0) {
            phase_ = 1;
            continue;
          }
          longer_ = true;
          alive_ = false;
          break;
        }
        n = std::min(size, fixed.size() - fixedAt_);
        if (std::memcmp(data, fixed.data() + fixedAt_, n) != 0) return Mismatch(data, fixed.data() + fixedAt_, n);
        fixedAt_ += n;
      }
      matched_ += n;
      data += n;
      size -= n;
    }
    return alive_;
  }

  // True when the original has nothing left beyond what was matched.
  bool AtEnd() {
    while (alive_) {
      if (phase_ == 0) {
        if (fixedAt_ < opening_.size()) return false;
        phase_ = 1;
      } else if (phase_ == 1) {
        if (left_ > 0) return false;
        Refill();
      } else {
        return fixedAt_ == closing_.size();
      }
    }
    return false;
  }

 private:
  // Loads the next bytes of the original; at its end, moves on to the closing.
  bool Refill() {
    size_t size = 0;
    const char* data = nullptr;
    if (!file_.Next(data, size)) {
      readFailed_ = true;
      alive_ = false;
      return false;
    }
    if (size == 0) {
      phase_ = 2;
      fixedAt_ = 0;
      return false;
    }
    at_ = data;
    left_ = size;
    return true;
  }

  bool Mismatch(const char* a, const char* b, size_t n) {
    size_t same = 0;
    while (same < n && a[same] == b[same]) ++same;
    matched_ += same;
    if (phase_ == 1) fileBytes_ += same;
    alive_ = false;
    return false;
  }

  std::string_view opening_, closing_;
  FileStream file_;
  int phase_ = 0;  // 0 opening, 1 the original's bytes, 2 closing
  size_t fixedAt_ = 0;
  const char* at_ = nullptr;
  size_t left_ = 0;
  uint64_t matched_ = 0, fileBytes_ = 0;
  bool alive_ = true, longer_ = false, readFailed_ = false;
};

std::string Number(uint64_t n) { return std::to_string(n); }


// Compares a stream of expected bytes with the locked file from a place in
// its payload on.
class PayloadComparison {
 public:
  PayloadComparison(FileStream& file, const char* data, size_t size) : file_(file), at_(data), left_(size) {}
  bool Consume(const char* expected, size_t size) {
    while (size > 0) {
      if (left_ == 0) {
        if (!file_.Next(at_, left_) || left_ == 0) return false;
      }
      size_t n = std::min(size, left_);
      if (std::memcmp(expected, at_, n) != 0) return false;
      expected += n;
      size -= n;
      at_ += n;
      left_ -= n;
    }
    return true;
  }

 private:
  FileStream& file_;
  const char* at_;
  size_t left_;
};

// Room for the written text of `chunk` original bytes: two characters a
// byte, and each line's quotes and separator.
size_t TextRoom(size_t chunk) { return 2 * chunk + (chunk / static_cast<size_t>(base::LineLength) + 4) * 8 + 64; }

// True when the original, written out again line by line as the lock writes
// it (the check literal, a text's opening line, the page's bytes, the closing
// line and the list's end), is what `compare` reads from the locked file.
bool RewrittenTextMatches(PayloadComparison& compare, const std::string& originalPath, const std::string& password,
                          bool wrapAsText) {
  constexpr size_t kLine = static_cast<size_t>(base::LineLength);
  FileStream original;
  if (!original.Open(originalPath)) return false;
  std::vector<uint8_t> key;
  uint8_t check = 0;
  for (char c : password) {
    key.push_back(static_cast<uint8_t>(c) ^ kPayloadMask);
    check ^= static_cast<uint8_t>(c);
  }
  // The key runs on across the text's opening line and every page byte.
  size_t k = 0;
  const size_t chunk = original.Capacity();
  // Not cleared: every byte compared is written first, and a small page's
  // check should not pay for clearing room it never uses.
  const std::unique_ptr<char[]> text(new char[TextRoom(chunk)]);
  char* o = text.get();
  bool firstLine = true;
  size_t inLine = 0;
  // Each line's separator is written when the next line starts: the last
  // one ends the list with ");" instead.
  auto startLine = [&] {
    if (!firstLine) {
      std::memcpy(o, ",\r\n", 3);
      o += 3;
    }
    firstLine = false;
    *o++ = '\'';
  };
  // The key laid end to end over at least a line (`cycle`, whole copies of
  // it), and a line more, so that a run of up to one line's bytes from any
  // place in the cycle reads it without wrapping, and the position wraps by
  // one subtraction (no division for each of the page's lines).
  const size_t cycle = (kLine + key.size() - 1) / key.size() * key.size();
  std::vector<uint8_t> keyRun(cycle + kLine);
  for (size_t i = 0; i < keyRun.size(); ++i) keyRun[i] = key[i % key.size()];
  // Up to one line's bytes at a time, as the lock writes them.
  auto encipher = [&](const char* text, size_t n, bool lined) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    while (n > 0) {
      if (lined && inLine == 0) startLine();
      size_t run = std::min(n, lined ? kLine - inLine : kLine);
      o = EncipherForms(bytes, keyRun.data() + k, run, o);
      if ((k += run) >= cycle) k -= cycle;
      bytes += run;
      n -= run;
      if (lined && (inLine += run) == kLine) {
        *o++ = '\'';
        inLine = 0;
      }
    }
  };
  auto flush = [&] {
    bool ok = compare.Consume(text.get(), static_cast<size_t>(o - text.get()));
    o = text.get();
    return ok;
  };
  auto wholeLine = [&](std::string_view text) {
    startLine();
    encipher(text.data(), text.size(), false);
    *o++ = '\'';
  };

  startLine();
  *o++ = kPayloadHexDigits[check >> 4];
  *o++ = kPayloadHexDigits[check & 15];
  *o++ = '\'';
  if (wrapAsText) wholeLine(kTextOpening);
  const char* data = nullptr;
  size_t size = 0;
  for (;;) {
    if (!original.Next(data, size)) return false;
    if (size == 0) break;
    encipher(data, size, true);
    if (!flush()) return false;
  }
  if (inLine > 0) *o++ = '\'';
  if (wrapAsText) wholeLine(kTextClosing);
  const std::string_view ending = ");\r\n//Page End";
  std::memcpy(o, ending.data(), ending.size());
  o += ending.size();
  return flush();
}

// The quick way to a yes: with the legacy payload the written text of a
// page is fixed by its bytes and the password, so the original is written
// out again, line by line as the lock writes it, and compared with the
// locked file as both stream past. True only on an exact match; any doubt is
// settled by deciphering.
bool PayloadIsWrittenFrom(const std::string& lockedPath, const std::string& originalPath,
                          const std::string& password, bool wrapAsText) {
  FileStream locked;
  if (!locked.Open(lockedPath)) return false;
  std::string head;
  const char* data = nullptr;
  size_t size = 0;
  while (head.size() < kMarkerLimit + kPayloadOffset) {
    if (!locked.Next(data, size)) return false;
    if (size == 0) break;
    head.append(data, size);
  }
  size_t begin = FindBeginMarker(head);
  if (begin == std::string::npos || head.find(kFormatDeclaration) < begin) return false;
  const size_t start = std::min(head.size(), begin + kPayloadOffset);
  PayloadComparison compare(locked, head.data() + start, head.size() - start);
  // The locked page is read on a second core while the original is
  // enciphered on this one.
  locked.ReadAheadWhenLarge();
  return RewrittenTextMatches(compare, originalPath, password, wrapAsText);
}

}  // namespace

bool IsLockedPage(const std::string& path) {
  std::string error;
  return ReadPayload(path, std::string(), nullptr, error) == ReadResult::kOk;
}

LockedState LockedStateOf(platform::FileHandle file, const std::string& path, std::string& error) {
  error.clear();
  FileStream in;
  if (!in.Attach(file)) {
    error = platform::WithLastFileError("Cannot read file " + path);
    return LockedState::kUnreadable;
  }
  bool readFailed = false;
  std::string reason;
  if (ReadPayloadFrom(in, path, std::string(), nullptr, reason, &readFailed) == ReadResult::kOk)
    return LockedState::kLocked;
  if (!readFailed) return LockedState::kPlain;
  error = reason;
  return LockedState::kUnreadable;
}

bool OpenLockedPage(const std::string& lockedPath, const std::string& password, std::string& page,
                    std::string& error) {
  page.clear();
  if (password.empty()) {
    error = "The password is empty.";
    return false;
  }
  Sink sink = [&page](const char* data, size_t size) {
    page.append(data, size);
    return true;
  };
  if (ReadPayload(lockedPath, password, &sink, error) != ReadResult::kOk) {
    page.clear();
    return false;
  }
  return true;
}

bool UnlockPage(const std::string& lockedPath, const std::string& password, std::string& original,
                std::string& error) {
  if (!OpenLockedPage(lockedPath, password, original, error)) return false;
  // The lock names a text page NAME.txt.html and wraps its text; only the
  // two together say that the wrapping is the lock's and not the page's own.
  if (EndsWith(lockedPath, ".txt.html") && IsWrappedText(original)) {
    original.erase(original.size() - kTextClosing.size());
    original.erase(0, kTextOpening.size());
  }
  return true;
}

bool UnlockPageFile(const std::string& lockedPath, const std::string& outputPath, const std::string& password) {
  // The output: only an ordinary file is ever replaced, and a link to one is
  // written where it leads, the link kept. A device, a FIFO, a folder or a
  // dangling link is refused before anything is read or written.
  const platform::FileKind outputKind = platform::KindOf(outputPath);
  if (outputKind != platform::FileKind::Missing && outputKind != platform::FileKind::Regular) {
    platform::ShowErrorMessage("Output file " + outputPath + " is not an ordinary file.\nChoose another output file.");
    return false;
  }
  // The locked page is never its own output. The XOR templates' password
  // check is one byte, so a wrong password can pass it and decipher to
  // nonsense; written over the locked page, that nonsense would be all that
  // is left of it. Compared by device and inode: another spelling, a link or
  // a hard link of the locked page is the locked page.
  platform::FileIdentity locked;
  const bool lockedKnown = platform::GetPathIdentity(lockedPath, locked);
  platform::FileIdentity output;
  if (lockedKnown && outputKind == platform::FileKind::Regular && platform::GetPathIdentity(outputPath, output) &&
      output.SameFile(locked)) {
    platform::ShowErrorMessage("Output file " + outputPath + " is the locked page itself.\n"
                               "Write the original to another file and check it (with --verify, or by opening it) "
                               "before it replaces the locked page.");
    return false;
  }

  std::string original, error;
  // A wrong password is told before any question about the output file.
  if (!UnlockPage(lockedPath, password, original, error)) {
    platform::ShowErrorMessage(error);
    return false;
  }
  std::string targetPath = outputPath;
  if (outputKind == platform::FileKind::Regular) {
    platform::Answer answer = platform::ShowMessageBox({"Backup file " + outputPath + " is exists.\nReplace it?",
                                                        "Question", platform::Buttons::YesNo,
                                                        platform::Icon::Warning, false});
    if (answer == platform::Answer::No) return false;
    if (platform::OwnKindOf(outputPath) == platform::FileKind::Link) targetPath = platform::RealPath(outputPath);
  }
  // The original comes back with the locked page's permissions, which the
  // lock took from the original page: a page only its owner could read is
  // never handed back readable by everyone.
  platform::AtomicWriteOptions options;
  // A file that appears at a free name after the checks is kept.
  options.replace = outputKind == platform::FileKind::Regular;
  if (lockedKnown) {
    options.mode = static_cast<int>(locked.mode);
    options.owner = locked.owner;
    options.group = locked.group;
  }
  bool written = false;
  options.renamed = &written;
  if (targetPath.empty() || !platform::WriteFileAtomically(targetPath, original, options)) {
    // Complete under its name, only its folder could not be flushed: the
    // file is there, which the message must not deny.
    platform::ShowErrorMessage(platform::WithLastFileError(
        written ? "File " + outputPath + " is written, but its folder could not be flushed: it may not survive a "
                  "power failure."
                : "Cannot write file " + outputPath));
    return false;
  }
  return true;
}

namespace {

// How a locked page that did not open to its original differs from it, as
// far as `expected` got; `wholePage`: the payload was deciphered to its end.
std::string Difference(const std::string& lockedPath, const std::string& originalPath, const Expectation& expected,
                       bool wholePage) {
  const std::string lead = "The locked page " + Quoted(lockedPath) + " does not open to " + Quoted(originalPath) + ": ";
  if (expected.longer())
    return lead + "it holds more bytes than the original's " + Number(expected.matchedOfOriginal()) + ".";
  if (wholePage && expected.alive())
    return lead + "it holds only the first " + Number(expected.matchedOfOriginal()) + " bytes of the original.";
  return lead + "they differ from byte " + Number(expected.matchedOfOriginal()) + " on.";
}

// Either form the lock writes counts: the original's bytes, or its text
// wrapped as the lock wraps a text.
bool Verify(const std::string& lockedPath, const std::string& originalPath, const std::string& password,
            std::string& error) {
  if (password.empty()) {
    error = "The password is empty.";
    return false;
  }
  if (PayloadIsWrittenFrom(lockedPath, originalPath, password, false) ||
      PayloadIsWrittenFrom(lockedPath, originalPath, password, true))
    return true;

  Expectation plain("", ""), wrapped(kTextOpening, kTextClosing);
  if (!plain.Open(originalPath) || !wrapped.Open(originalPath)) {
    error = platform::WithLastFileError("Cannot open file " + originalPath);
    return false;
  }
  Sink sink = [&](const char* data, size_t size) {
    bool a = plain.alive() && plain.Match(data, size);
    bool b = wrapped.alive() && wrapped.Match(data, size);
    return a || b;
  };
  ReadResult result = ReadPayload(lockedPath, password, &sink, error);
  if (result == ReadResult::kFailed) return false;
  if (result == ReadResult::kOk && ((plain.alive() && plain.AtEnd()) || (wrapped.alive() && wrapped.AtEnd())))
    return true;
  if (plain.readFailed() || wrapped.readFailed()) {
    error = platform::WithLastFileError("Cannot read file " + originalPath);
    return false;
  }

  // Tell the difference the way that got furthest: as a page or as a text.
  const Expectation& best =
      wrapped.matched() > kTextOpening.size() && wrapped.matched() > plain.matched() ? wrapped : plain;
  error = Difference(lockedPath, originalPath, best, result == ReadResult::kOk);
  return false;
}

}  // namespace

bool VerifyLockedPage(const std::string& lockedPath, const std::string& originalPath, const std::string& password,
                      std::string& error) {
  return Verify(lockedPath, originalPath, password, error);
}

bool StrongPayloadOpensTo(std::string_view payload, const std::string& password, platform::FileHandle original,
                          bool wrappedAsText, const std::string& lockedPath, const std::string& originalPath,
                          std::string& error) {
  error.clear();
  Expectation expected(wrappedAsText ? kTextOpening : std::string_view(),
                       wrappedAsText ? kTextClosing : std::string_view());
  if (!expected.Attach(original)) {
    error = platform::WithLastFileError("Cannot read file " + originalPath);
    return false;
  }
  std::string reason;
  const bool opened = OpenStrongPayloadInChunks(
      payload, password, [&](const char* data, size_t size) { return expected.Match(data, size); }, reason);
  if (opened && expected.AtEnd()) return true;
  if (expected.readFailed())
    error = platform::WithLastFileError("Cannot read file " + originalPath);
  else if (!reason.empty())  // a wrong password, or damage
    error = reason;
  else
    error = Difference(lockedPath, originalPath, expected, opened);
  return false;
}

}  // namespace lock
