// libFuzzer target for the line-information reader: the input is a whole
// .RLI file. Its 64-byte header, which the reader skips, supplies the offsets
// to look up, so the fuzzer steers both the tables and the questions. The
// data after the header sits in a block of exactly its size, so the address
// sanitizer catches any read past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crash/LIPrgInt.h"
#include "crash/LIUtils.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Walks a block with each decoder until it runs out.
void DecodeAll(const uint8_t* begin, const uint8_t* end) {
  std::string text;
  uint32_t number = 0;
  int32_t lineDelta = 0, offsetDelta = 0;
  for (const uint8_t* p = begin; p != nullptr && p < end;) p = crash::ReadName(p, end, text);
  for (const uint8_t* p = begin; p != nullptr && p < end;) p = crash::ReadPackedNumber(p, end, number);
  for (const uint8_t* p = begin; p != nullptr && p < end;) {
    const uint8_t* next = crash::ReadLineRecord(p, end, lineDelta, offsetDelta, text);
    Check(next == nullptr || (next > p && next <= end));
    p = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    const std::vector<uint8_t> block(data, data + size);
    DecodeAll(block.data(), block.data() + block.size());
  }
  if (size < crash::kLineInfoHeaderSize) return 0;

  crash::UseLineInfoData(std::vector<uint8_t>(data + crash::kLineInfoHeaderSize, data + size));
  for (size_t i = 0; i < 8; ++i) {
    uint32_t x = 0;
    std::memcpy(&x, data + 4 * i, sizeof x);
    crash::TLocInfo info;
    Check(crash::GetLocInfo(crash::LogicalOrigin() + x, info));
    // An address in no unit fills nothing else.
    if (info.UnitName.empty())
      Check(info.UnitStart == 0 && info.RoutineName.empty() && info.LineNumber == 0 &&
            info.SourceName.empty() && info.LineAddress == 0);
    // A found line has its start; no line has none.
    Check((info.LineNumber == 0) == (info.LineAddress == 0));
  }
  crash::ReleaseLineInfo();
  return 0;
}
