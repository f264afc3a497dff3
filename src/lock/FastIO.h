// Byte-wise access to a file through a 2048-byte read window, a bounded
// forward search for a marker, and the replacement of a range of bytes by a
// text of any length. Offsets are 64-bit. Reports only through its results.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Files.h"

class TFastIO {
 public:
  static constexpr int32_t kBufferSize = 2048;

  TFastIO() = default;
  ~TFastIO();
  TFastIO(const TFastIO&) = delete;
  TFastIO& operator=(const TFastIO&) = delete;

  // Opens an existing file for reading; resets Position and the window.
  bool Open(const std::string& fileName);
  void Close();
  // The size of the open file; 0 when it cannot be read.
  uint64_t GetSize();

  // The byte at Position; 0 at the end of the data or on a read error.
  uint8_t PeekChar() {
    if (Position >= BufStart && Position - BufStart < static_cast<uint64_t>(BufLen))
      return Buffer[Position - BufStart];
    return LoadWindow();
  }
  // As PeekChar, then Position + 1 (also at the end).
  uint8_t ReadChar() {
    uint8_t c = PeekChar();
    ++Position;
    return c;
  }

  // Searches forward from Position for `pattern`, examining at most `limit`
  // start positions; on success Position is the match's first byte. A 0 byte
  // ends the search.
  bool Find(const std::string& pattern, uint64_t limit);

  // Replaces the `count` bytes at Position (as far as the file reaches) by
  // `text`. In place when the lengths agree, else through the temporary file
  // FileName + "~temp~", which takes the file's place in one rename. On any
  // failure the file keeps its previous contents and no temporary file stays.
  bool Replace(const std::string& text, int64_t count);

  std::string FileName;
  platform::FileHandle Handle = platform::kNoFile;
  uint8_t Buffer[kBufferSize] = {};
  int32_t BufLen = 0;
  uint64_t BufStart = 0;
  uint64_t Position = 0;

 private:
  uint8_t LoadWindow();
  bool ReplaceInPlace(const std::string& text);
  bool ReplaceThroughTemporary(const std::string& text, int64_t count);
  bool Reopen();

  // Where the file's own offset stands, so that a sequential pass needs no
  // seek before each window; UINT64_MAX when unknown.
  uint64_t fileOffset_ = UINT64_MAX;
};
