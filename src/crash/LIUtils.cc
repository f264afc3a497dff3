#include "crash/LIUtils.h"

#include <cstddef>

namespace {

// True when `count` bytes are left at `pos` before `end`.
bool Fits(const uint8_t* pos, const uint8_t* end, size_t count) {
  return pos != nullptr && pos <= end && static_cast<size_t>(end - pos) >= count;
}

}  // namespace

const uint8_t* ReadUInt32(const uint8_t* pos, const uint8_t* end, uint32_t& value) {
  value = 0;
  if (!Fits(pos, end, 4)) return nullptr;
  value = uint32_t{pos[0]} | uint32_t{pos[1]} << 8 | uint32_t{pos[2]} << 16 |
          uint32_t{pos[3]} << 24;
  return pos + 4;
}

const uint8_t* ReadName(const uint8_t* pos, const uint8_t* end, std::string& name) {
  name.clear();
  const uint8_t* after = SkipName(pos, end);
  if (after == nullptr) return nullptr;
  const uint8_t length = pos[0];
  name.resize(length);
  for (uint32_t k = 1; k <= length; ++k)
    name[k - 1] = static_cast<char>(pos[k] ^ static_cast<uint8_t>(kNameBase + k));
  return after;
}

const uint8_t* SkipName(const uint8_t* pos, const uint8_t* end) {
  if (!Fits(pos, end, 1) || !Fits(pos, end, size_t{1} + pos[0])) return nullptr;
  return pos + 1 + pos[0];
}

const uint8_t* ReadPackedNumber(const uint8_t* pos, const uint8_t* end, uint32_t& value) {
  value = 0;
  if (!Fits(pos, end, 1)) return nullptr;
  const uint8_t b0 = pos[0];
  if (b0 < 0x80) {
    value = b0;
    return pos + 1;
  }
  if (!Fits(pos, end, 2)) return nullptr;
  const uint8_t b1 = pos[1];
  if (b0 == 0xFF && b1 == 0xFF) return ReadUInt32(pos + 2, end, value);
  value = uint32_t{b0 - 0x80u} << 8 | b1;
  return pos + 2;
}

const uint8_t* ReadLineRecord(const uint8_t* pos, const uint8_t* end, int32_t& lineDelta,
                              int32_t& offsetDelta, const uint8_t*& sourceName) {
  lineDelta = 0;
  offsetDelta = 0;
  if (!Fits(pos, end, 1)) return nullptr;
  const uint8_t code = pos[0];
  const uint8_t form = code & 0x3F;
  const uint8_t* p = pos + 1;
  switch (form) {
    case kSourceFileRecord: {
      const uint8_t* after = SkipName(p, end);
      if (after == nullptr) return nullptr;
      sourceName = p;
      lineDelta = kSourceFileMark;
      return after;
    }
    case kLongLineRecord: {
      if (!Fits(p, end, 6)) return nullptr;
      uint32_t offset = 0;
      ReadUInt32(p + 2, end, offset);
      lineDelta = static_cast<int16_t>(p[0] | p[1] << 8);
      offsetDelta = static_cast<int32_t>(offset);
      return p + 6;
    }
    case kMediumLineRecord:
      if (!Fits(p, end, 4)) return nullptr;
      lineDelta = static_cast<int16_t>(p[0] | p[1] << 8);
      offsetDelta = static_cast<int16_t>(p[2] | p[3] << 8);
      return p + 4;
    case kShortLineRecord:
      if (!Fits(p, end, 2)) return nullptr;
      lineDelta = static_cast<int8_t>(p[0]);
      offsetDelta = static_cast<int8_t>(p[1]);
      return p + 2;
    default:
      // Forms 0 to 58 and 61: the top two bits carry the line delta less one,
      // the low six the offset delta less one (61 is a plain record, not an
      // escape, and stands for 62).
      lineDelta = (code >> 6) + 1;
      offsetDelta = form + 1;
      return p;
  }
}

const uint8_t* ReadLineRecord(const uint8_t* pos, const uint8_t* end, int32_t& lineDelta,
                              int32_t& offsetDelta, std::string& sourceName) {
  const uint8_t* namePos = nullptr;
  const uint8_t* after = ReadLineRecord(pos, end, lineDelta, offsetDelta, namePos);
  if (after != nullptr && namePos != nullptr) ReadName(namePos, end, sourceName);
  return after;
}
