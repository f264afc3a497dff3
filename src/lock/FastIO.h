// Byte-wise access to a file through a 2048-byte read window, a bounded
// forward search for a marker, and the replacement of a range of bytes by a
// text of any length. Offsets are 64-bit. Reports only through its results.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Files.h"

namespace lock {

class TFastIO {
 public:
  static constexpr int32_t kBufferSize = 2048;

  TFastIO() = default;
  ~TFastIO();
  TFastIO(const TFastIO&) = delete;
  TFastIO& operator=(const TFastIO&) = delete;

  // Opens an existing ordinary file for reading; resets Position and the
  // window. A special file is refused without blocking.
  bool Open(const std::string& fileName);
  void Close();
  bool IsOpen() const { return handle_ != platform::kNoFile; }
  const std::string& FileName() const { return fileName_; }

  // The size of the open file; 0 when it cannot be read.
  uint64_t GetSize();
  // The size of the open file; false when it cannot be read, which callers
  // that must not take a failure for an empty file use.
  bool GetSize(uint64_t& size);

  // The byte at Position; 0 at the end of the data or on a read error.
  uint8_t PeekChar() {
    if (WindowHolds(Position)) return buffer_[Position - bufStart_];
    return LoadWindow();
  }
  // As PeekChar, then Position + 1 (also at the end).
  uint8_t ReadChar() {
    uint8_t c = PeekChar();
    ++Position;
    return c;
  }
  // Up to `max` bytes from Position on, straight out of the window (loaded
  // first when needed): points `bytes` at them, advances Position and returns
  // how many; 0 at the end of the file or on a read error. Stored 0 bytes are
  // bytes like any other here.
  size_t ReadSpan(size_t max, const uint8_t*& bytes);

  // Searches forward from Position for `pattern`, examining at most `limit`
  // start positions; on success Position is the match's first byte. A 0 byte
  // ends the search.
  bool Find(const std::string& pattern, uint64_t limit);

  // Replaces the `count` bytes at Position (as far as the file reaches) by
  // `text`. The new file is written beside the old one and takes its place in
  // one rename, keeping its permission bits: on any failure the file keeps
  // its previous contents and no temporary file stays. Afterwards the object
  // is open again on the file with an empty window; Position is 0 after a
  // rewrite of equal length and where it was otherwise.
  bool Replace(const std::string& text, int64_t count);

  // Where the next byte is read, the search starts and the replacement
  // begins; callers read and set it directly.
  uint64_t Position = 0;

  // The window, for tests of its loading.
  uint64_t WindowStart() const { return bufStart_; }
  int32_t WindowLength() const { return bufLen_; }

 private:
  bool WindowHolds(uint64_t at) const { return at >= bufStart_ && at - bufStart_ < static_cast<uint64_t>(bufLen_); }
  uint8_t LoadWindow();

  std::string fileName_;
  platform::FileHandle handle_ = platform::kNoFile;
  uint8_t buffer_[kBufferSize] = {};
  int32_t bufLen_ = 0;
  uint64_t bufStart_ = 0;
  // Where the file's own offset stands, so that a sequential pass needs no
  // seek before each window; UINT64_MAX when unknown.
  uint64_t fileOffset_ = UINT64_MAX;
};

}  // namespace lock
