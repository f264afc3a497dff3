// Files written whole or not at all: the bytes go to a new file beside the
// target, are flushed to the disk and only then renamed over the target, so
// the target's name never holds a part of a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Files.h"

namespace platform {

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // An uncommitted file is removed: the target keeps what it held.
  ~AtomicFile();

  // Starts a new file that will take `target`'s place. It is created
  // exclusively in the target's folder with the usual permissions (0666 less
  // the umask); false when it cannot be created.
  bool Create(const std::string& target);
  // Appends bytes; false once any write has failed.
  bool Write(const void* data, uint64_t size);
  bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
  // Flushes the file, renames it over the target and flushes the folder, so
  // the rename outlives a crash. False, with the target untouched, on failure.
  bool Commit();
  // Removes the new file; the target stays as it was.
  void Discard();

 private:
  FileHandle file_ = kNoFile;
  std::string temp_, target_;
  bool ok_ = false;
};

// Writes `bytes` to `path` through an AtomicFile.
bool WriteFileAtomic(const std::string& path, std::string_view bytes);

}  // namespace platform
