/*
 * Decodes counted names into strings, leaving bounds checks and record parsing to the header's
 * inline routines.
 */
#include "crash/LIUtils.h"

namespace crash {

const uint8_t* ReadName(const uint8_t* pos, const uint8_t* end, std::string& name) {
  name.clear();
  const uint8_t* after = SkipName(pos, end);
  if (after == nullptr) return nullptr;
  const uint8_t length = pos[0];
  name.resize(length);
  // A uint8_t counter would never pass a length of 255; the key byte wraps to 0 at k = 89.
  for (uint32_t k = 1; k <= length; ++k)
    name[k - 1] = static_cast<char>(pos[k] ^ static_cast<uint8_t>(kNameBase + k));
  return after;
}

const uint8_t* ReadLineRecord(const uint8_t* pos, const uint8_t* end, int32_t& lineDelta,
                              int32_t& offsetDelta, std::string& sourceName) {
  const uint8_t* namePos = nullptr;
  const uint8_t* after = ReadLineRecord(pos, end, lineDelta, offsetDelta, namePos);
  // A line record leaves sourceName untouched; ReadName cannot fail here, as the same name already
  // fitted.
  if (after != nullptr && namePos != nullptr) ReadName(namePos, end, sourceName);
  return after;
}

}  // namespace crash
