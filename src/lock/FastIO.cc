#include "lock/FastIO.h"

#include <algorithm>
#include <vector>

TFastIO::~TFastIO() { Close(); }

bool TFastIO::Open(const std::string& fileName) {
  platform::FileHandle file = platform::OpenForRead(fileName);
  if (file == platform::kNoFile) return false;
  Close();
  Handle = file;
  FileName = fileName;
  Position = 0;
  BufStart = 0;
  BufLen = 0;
  fileOffset_ = 0;
  return true;
}

void TFastIO::Close() {
  platform::CloseFile(Handle);
  Handle = platform::kNoFile;
}

uint64_t TFastIO::GetSize() {
  uint64_t size = 0;
  if (Handle == platform::kNoFile || !platform::GetFileSize(Handle, size)) return 0;
  return size;
}

uint8_t TFastIO::LoadWindow() {
  // A failed or empty read leaves the window as it was: it still holds true
  // bytes of the file, only not the one asked for.
  if (Handle == platform::kNoFile) return 0;
  if (fileOffset_ != Position && !platform::SeekFile(Handle, Position)) {
    fileOffset_ = UINT64_MAX;
    return 0;
  }
  fileOffset_ = Position;
  int64_t n = platform::ReadFile(Handle, Buffer, kBufferSize);
  if (n <= 0) {
    fileOffset_ = UINT64_MAX;
    return 0;
  }
  fileOffset_ += static_cast<uint64_t>(n);
  BufLen = static_cast<int32_t>(n);
  BufStart = Position;
  return Buffer[0];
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

bool TFastIO::Reopen() {
  Close();
  return Open(FileName);
}

bool TFastIO::Replace(const std::string& text, int64_t count) {
  if (Handle == platform::kNoFile || count < 0) return false;
  if (text.size() == static_cast<uint64_t>(count)) return ReplaceInPlace(text);
  return ReplaceThroughTemporary(text, count);
}

bool TFastIO::ReplaceInPlace(const std::string& text) {
  Close();
  platform::FileHandle file = platform::OpenForReadWrite(FileName);
  if (file == platform::kNoFile) {
    Open(FileName);
    return false;
  }
  bool ok = platform::SeekFile(file, Position) && platform::WriteFile(file, text.data(), text.size());
  platform::CloseFile(file);
  Open(FileName);
  return ok && Handle != platform::kNoFile;
}

namespace {

// Copies `length` bytes from offset `from` of `in` to the end of `out`
// (to the end of `in` when `length` is negative); false on any read or write
// failure, or when `in` ends before `length` bytes. Stored 0 bytes are bytes
// like any other here: the file is read by its true size.
bool CopyRange(platform::FileHandle in, uint64_t from, int64_t length, platform::FileHandle out,
               std::vector<char>& buffer) {
  if (length == 0) return true;
  if (!platform::SeekFile(in, from)) return false;
  uint64_t left = length < 0 ? UINT64_MAX : static_cast<uint64_t>(length);
  while (left > 0) {
    int64_t n = platform::ReadFile(in, buffer.data(), std::min<uint64_t>(buffer.size(), left));
    if (n < 0) return false;
    if (n == 0) return length < 0;
    if (!platform::WriteFile(out, buffer.data(), static_cast<uint64_t>(n))) return false;
    left -= static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

bool TFastIO::ReplaceThroughTemporary(const std::string& text, int64_t count) {
  const std::string temp = FileName + "~temp~";
  // A stale file or link of that name goes first, so that the new file is
  // ours and a link cannot lead the write elsewhere.
  platform::DeleteFile(temp);
  platform::FileHandle out = platform::CreateForWrite(temp);
  if (out == platform::kNoFile) return false;

  const uint64_t saved = Position;
  fileOffset_ = UINT64_MAX;  // the copies below move the file's offset
  std::vector<char> buffer(1 << 16);
  uint64_t size = GetSize();
  bool ok = CopyRange(Handle, 0, static_cast<int64_t>(saved), out, buffer) &&
            platform::WriteFile(out, text.data(), text.size()) &&
            (saved + static_cast<uint64_t>(count) >= size ||
             CopyRange(Handle, saved + static_cast<uint64_t>(count), -1, out, buffer));
  // The new file keeps the old one's permissions and takes the old one's
  // place in one rename: to every reader the file is either the old one or
  // the whole new one. It is not flushed first: the lock writes its page
  // only after the page's original is safe on the disk in the backup, and a
  // flush of a page of many MiB would double the lock's time.
  ok = ok && platform::CopyFileMode(Handle, out);
  platform::CloseFile(out);
  Close();
  ok = ok && platform::RenameReplace(temp, FileName);
  if (!ok) platform::DeleteFile(temp);
  Open(FileName);
  Position = saved;
  return ok && Handle != platform::kNoFile;
}
