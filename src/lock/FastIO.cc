#include "lock/FastIO.h"

#include <algorithm>

namespace lock {

TFastIO::~TFastIO() { Close(); }

bool TFastIO::Open(const std::string& fileName) {
  platform::FileHandle file = platform::OpenForRead(fileName);
  if (file == platform::kNoFile) return false;
  Close();
  handle_ = file;
  fileName_ = fileName;
  Position = 0;
  bufStart_ = 0;
  bufLen_ = 0;
  fileOffset_ = 0;
  return true;
}

void TFastIO::Close() {
  // Only ever open for reading: its close cannot lose anything.
  platform::CloseFile(handle_);
  handle_ = platform::kNoFile;
}

uint64_t TFastIO::GetSize() {
  uint64_t size = 0;
  return GetSize(size) ? size : 0;
}

bool TFastIO::GetSize(uint64_t& size) { return IsOpen() && platform::GetFileSize(handle_, size); }

uint8_t TFastIO::LoadWindow() {
  // A failed or empty read leaves the window as it was: it still holds true
  // bytes of the file, only not the one asked for.
  if (!IsOpen()) return 0;
  if (fileOffset_ != Position && !platform::SeekFile(handle_, Position)) {
    fileOffset_ = UINT64_MAX;
    return 0;
  }
  fileOffset_ = Position;
  int64_t n = platform::ReadFile(handle_, buffer_, kBufferSize);
  if (n <= 0) {
    fileOffset_ = UINT64_MAX;
    return 0;
  }
  fileOffset_ += static_cast<uint64_t>(n);
  bufLen_ = static_cast<int32_t>(n);
  bufStart_ = Position;
  return buffer_[0];
}

size_t TFastIO::ReadSpan(size_t max, const uint8_t*& bytes) {
  if (max == 0) return 0;
  if (!WindowHolds(Position)) {
    LoadWindow();
    if (!WindowHolds(Position)) return 0;
  }
  size_t offset = static_cast<size_t>(Position - bufStart_);
  size_t n = std::min(max, static_cast<size_t>(bufLen_) - offset);
  bytes = buffer_ + offset;
  Position += n;
  return n;
}

bool TFastIO::Find(const std::string& pattern, uint64_t limit) {
  if (limit == 0 || pattern.empty()) return false;
  const uint64_t first = Position;
  for (uint64_t start = first; start - first < limit; ++start) {
    Position = start;
    uint8_t c = PeekChar();
    if (c == 0) return false;
    if (c != static_cast<uint8_t>(pattern[0])) continue;
    bool match = true;
    for (size_t i = 1; i < pattern.size(); ++i) {
      Position = start + i;
      uint8_t d = PeekChar();
      if (d == 0) return false;
      if (d != static_cast<uint8_t>(pattern[i])) {
        match = false;
        break;
      }
    }
    if (match) {
      Position = start;
      return true;
    }
  }
  Position = first + limit;
  return false;
}

bool TFastIO::Replace(const std::string& text, int64_t count) {
  if (!IsOpen() || count < 0) return false;
  const uint64_t saved = Position;
  const bool inPlace = text.size() == static_cast<uint64_t>(count);
  uint64_t size = 0;
  platform::FileIdentity identity;
  bool ok = GetSize(size) && platform::GetFileIdentity(handle_, identity);
  // Even a rewrite of equal length goes through a new file: a rewrite in
  // place that is cut short would leave the file half old, half new.
  // The head is copied up to the true size, so a stored 0 byte is no end.
  const uint64_t head = std::min(saved, size);
  if (ok && head < saved) ok = false;  // the range starts past the end
  const uint64_t tail = std::min(size, saved + static_cast<uint64_t>(count));
  bool renamed = false;
  platform::AtomicWriteOptions options;
  options.mode = static_cast<int>(identity.mode);
  options.renamed = &renamed;
  ok = ok && platform::WriteFileAtomically(
                 fileName_,
                 [&](platform::FileHandle out) {
                   return platform::CopyFileData(handle_, 0, static_cast<int64_t>(head), out) &&
                          platform::WriteFile(out, text.data(), text.size()) &&
                          platform::CopyFileData(handle_, tail, -1, out);
                 },
                 options);
  // Once the new file has the name, the file holds the new text, even if its
  // folder could not be flushed: that is no failure to undo.
  ok = ok || renamed;
  Close();
  bool reopened = Open(fileName_);
  Position = inPlace && ok ? 0 : saved;
  return ok && reopened;
}

}  // namespace lock
