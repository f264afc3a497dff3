#include "crash/LIPrgInt.h"

#include <limits>
#include <mutex>
#include <new>

#include "crash/LIUtils.h"
#include "crash/StackCapture.h"
#include "platform/Files.h"
#include "platform/Image.h"
#include "base/Paths.h"

namespace crash {

const std::vector<uint8_t>* LineInfoData = nullptr;

namespace {

std::mutex LoadLock;

// Frees the data when the program ends. LineInfoData itself is a plain
// pointer, so a report made during shut-down after this ran finds it absent
// (and loads again) instead of touching a destroyed object.
struct LineInfoRelease {
  ~LineInfoRelease() { ReleaseLineInfo(); }
} lineInfoRelease;

void Store(std::vector<uint8_t>* data) {
  ReleaseLineInfo();
  LineInfoData = data;
}

// Where the three tables of the data lie for one lookup, and the lookup itself.
// Every step is bounded by `end`; false when a table runs past it.
struct Scan {
  const uint8_t* pos;
  const uint8_t* end;
  uintptr_t origin;
  uint32_t x;
};

bool Locate(Scan& s, TLocInfo& info) {
  uint32_t u = 0, r = 0, l = 0;
  s.pos = ReadUInt32(s.pos, s.end, u);
  s.pos = ReadUInt32(s.pos, s.end, r);
  s.pos = ReadUInt32(s.pos, s.end, l);
  if (s.pos == nullptr || static_cast<size_t>(s.end - s.pos) < 4) return false;
  s.pos += 4;  // the fourth word is not used
  const int32_t unitCount = static_cast<int32_t>(u);
  const int32_t routineCount = static_cast<int32_t>(r);
  const int32_t lineCount = static_cast<int32_t>(l);

  // Unit pass: each unit ends where the next entry begins; a later match
  // replaces an earlier one.
  const uint8_t* unitName = nullptr;
  uint32_t unitStart = 0, unitEnd = 0;
  if (unitCount > 0) {
    uint32_t start = 0;
    s.pos = ReadUInt32(s.pos, s.end, start);
    for (int32_t i = 0; i < unitCount && s.pos != nullptr; ++i) {
      const uint8_t* name = s.pos;
      uint32_t next = 0;
      s.pos = ReadUInt32(SkipName(s.pos, s.end), s.end, next);
      if (s.pos != nullptr && start <= s.x && s.x < next) {
        unitName = name;
        unitStart = start;
        unitEnd = next;
      }
      start = next;
    }
    if (s.pos == nullptr) return false;
  }
  if (unitName != nullptr) ReadName(unitName, s.end, info.UnitName);
  // An address in no unit, or in a unit without a name (a gap), is not
  // searched any further.
  if (info.UnitName.empty()) return true;
  info.UnitStart = unitStart + s.origin;
  info.UnitEnd = unitEnd + s.origin;

  // Routine pass: R + 1 entries of a name and a cumulative number; routine i
  // starts at D0 + ... + Di and is D(i+1) long. Every step reads entry i + 1
  // again as the first of the next step.
  uint32_t p = 0;
  if (routineCount > 0) {
    const uint8_t* name = s.pos;
    uint32_t d = 0;
    s.pos = ReadPackedNumber(SkipName(s.pos, s.end), s.end, d);
    for (int32_t i = 0; i < routineCount && s.pos != nullptr; ++i) {
      const uint8_t* nextName = s.pos;
      uint32_t nextD = 0;
      s.pos = ReadPackedNumber(SkipName(s.pos, s.end), s.end, nextD);
      if (s.pos == nullptr) break;
      const uint32_t start = p + d;
      const uint32_t end = start + nextD;
      if (start <= s.x && s.x < end) {
        info.RoutineStart = start + s.origin;
        info.RoutineEnd = end + s.origin;
        ReadName(name, s.end, info.RoutineName);
        ReadName(nextName, s.end, info.NextRoutineName);
      }
      p += d;
      name = nextName;
      d = nextD;
    }
    if (s.pos == nullptr) return false;
  }

  // Line pass: line n begins at offset o; the first record in file order whose
  // next line start lies in the unit and beyond the address decides. Source
  // names are decoded only for the answer.
  // The scan runs over every record of the units before this one, so it
  // keeps its state in locals. X lies in the unit, so C > X already implies
  // C >= UnitStart.
  int32_t n = 0;
  uint32_t o = p;
  const uint8_t* source = nullptr;
  const uint8_t* pos = s.pos;
  const uint8_t* const end = s.end;
  const uint32_t x = s.x;
  for (int32_t remaining = lineCount; remaining >= 1;) {
    int32_t lineDelta = 0, offsetDelta = 0;
    pos = ReadLineRecord(pos, end, lineDelta, offsetDelta, source);
    if (pos == nullptr) return false;
    if (lineDelta == kSourceFileMark) {
      n = 0;
      o = 0;
      continue;
    }
    const uint32_t c = o + static_cast<uint32_t>(offsetDelta);
    if (c > x && c < unitEnd) {
      if (n != 0) {
        info.LineNumber = n;
        info.LineAddress = o + s.origin;
      }
      if (source != nullptr) ReadName(source, end, info.SourceName);
      return true;
    }
    // A damaged file may sum deltas beyond the 32-bit range: let them wrap.
    n = static_cast<int32_t>(static_cast<uint32_t>(n) + static_cast<uint32_t>(lineDelta));
    o = c;
    --remaining;
  }
  return true;
}

}  // namespace

uintptr_t LogicalOrigin() { return platform::ProgramLoadAddress() + kLogicalOriginOffset; }

std::string LineInfoPath() { return base::ChangeFileExt(platform::ProgramPath(), ".RLI"); }

bool LoadLineInfo() { return LoadLineInfoFrom(LineInfoPath()); }

bool LoadLineInfoFrom(const std::string& path) {
  platform::FileHandle file = platform::OpenForRead(path);
  if (file == platform::kNoFile) return false;
  bool loaded = false;
  uint64_t length = 0;
  if (platform::GetFileSize(file, length) && length >= kLineInfoHeaderSize &&
      length - kLineInfoHeaderSize <= std::numeric_limits<size_t>::max() &&
      platform::SeekFile(file, kLineInfoHeaderSize)) {
    const uint64_t size = length - kLineInfoHeaderSize;
    // The block is as large as the file says; a file too large for memory
    // just gives no line information.
    auto* data = new (std::nothrow) std::vector<uint8_t>;
    if (data != nullptr) {
      try {
        data->resize(size);
        uint64_t done = 0;
        while (done < size) {
          int64_t got = platform::ReadFile(file, data->data() + done, size - done);
          if (got <= 0) break;
          done += static_cast<uint64_t>(got);
        }
        loaded = done == size;
      } catch (const std::bad_alloc&) {
        loaded = false;
      }
      if (loaded)
        Store(data);
      else
        delete data;
    }
  }
  platform::CloseFile(file);
  return loaded;
}

void UseLineInfoData(std::vector<uint8_t> data) {
  Store(new std::vector<uint8_t>(std::move(data)));
}

void ReleaseLineInfo() {
  delete LineInfoData;
  LineInfoData = nullptr;
}

bool LineInfoAvailable() {
  if (LineInfoData != nullptr) return true;
  // A fatal report on another thread may come here at the same time as the
  // user-interface thread: one of them loads, the other finds it loaded.
  std::lock_guard<std::mutex> lock(LoadLock);
  return LineInfoData != nullptr || LoadLineInfo();
}

bool GetLocInfo(uintptr_t address, TLocInfo& info) {
  info = TLocInfo{};
  if (!LineInfoAvailable() || LineInfoData == nullptr) return false;
  // Offsets are 32-bit. An address below the origin (the logical address
  // wraps to a huge value) or more than 4 GiB above it (another library's
  // code) lies in no unit; cutting it to 32 bits could alias a real offset.
  const uintptr_t logical = LogicalAddress(address);
  if (logical > std::numeric_limits<uint32_t>::max()) return true;
  Scan scan{LineInfoData->data(), LineInfoData->data() + LineInfoData->size(), LogicalOrigin(),
            static_cast<uint32_t>(logical)};
  // A table that runs past the data gives an empty record for this lookup.
  if (!Locate(scan, info)) info = TLocInfo{};
  return true;
}

}  // namespace crash
