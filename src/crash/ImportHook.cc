#include "crash/ImportHook.h"

#include <cstring>

#include "crash/Exceptions.h"
#include "platform/Image.h"

namespace crash {

namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Read64(const uint8_t* p) { return Read32(p) | static_cast<uint64_t>(Read32(p + 4)) << 32; }

constexpr size_t kImportDescriptorSize = 20;
constexpr size_t kStubSize = 6;
// In the NT headers: the optional header's magic, and the import directory's
// entry, which lies further on in a PE32+ image (its optional header holds
// 64-bit values before the directories).
constexpr size_t kMagicOffset = 0x18;
constexpr uint16_t kPE32PlusMagic = 0x20B;
constexpr size_t kImportDirectoryOffset = 0x80;
constexpr size_t kImportDirectoryOffsetPlus = 0x90;

// Whether `count` bytes at offset `offset` lie inside the image.
bool InImage(const PEImage& image, uint64_t offset, uint64_t count) {
  return offset <= image.Size && count <= image.Size - offset;
}

// The byte of the image that an address names, when a whole stub fits there;
// null for an address outside the image.
const uint8_t* StubAt(const PEImage& image, uint64_t addr) {
  if (addr < image.ImageBase) return nullptr;
  uint64_t offset = addr - image.ImageBase;
  return InImage(image, offset, kStubSize) ? image.Base + offset : nullptr;
}

// The layout that the optional header's magic gives: PE32+ (64-bit slots) for
// 0x20B, PE32 otherwise.
struct Layout {
  size_t importDirectory;
  size_t slotSize;
};

Layout LayoutOf(const PEImage& image, const uint8_t* nt) {
  uint64_t ntOffset = static_cast<uint64_t>(nt - image.Base);
  if (InImage(image, ntOffset + kMagicOffset, 2) && Read16(nt + kMagicOffset) == kPE32PlusMagic)
    return {kImportDirectoryOffsetPlus, 8};
  return {kImportDirectoryOffset, 4};
}

uint64_t ReadSlot(const uint8_t* p, size_t size) { return size == 8 ? Read64(p) : Read32(p); }

void WriteSlot(uint8_t* p, size_t size, uint64_t v) {
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Calls visit(module name, slot) for every slot of every descriptor, in image
// order. A name or table that would run past the image ends that part of the
// walk.
template <typename Visit>
void ForEachPEImport(const PEImage& image, const uint8_t* nt, const Layout& layout, Visit visit) {
  uint64_t ntOffset = static_cast<uint64_t>(nt - image.Base);
  if (!InImage(image, ntOffset + layout.importDirectory, 4)) return;
  uint64_t descriptor = Read32(nt + layout.importDirectory);
  for (; InImage(image, descriptor, kImportDescriptorSize); descriptor += kImportDescriptorSize) {
    const uint8_t* d = image.Base + descriptor;
    uint32_t name = Read32(d + 12);
    if (name == 0) break;
    if (name >= image.Size ||
        std::memchr(image.Base + name, 0, image.Size - name) == nullptr) {
      continue;
    }
    const char* moduleName = reinterpret_cast<const char*>(image.Base + name);
    for (uint64_t slot = Read32(d + 16); InImage(image, slot, layout.slotSize);
         slot += layout.slotSize) {
      if (ReadSlot(image.Base + slot, layout.slotSize) == 0) break;
      visit(moduleName, image.Base + slot);
    }
  }
}

}  // namespace

const uint8_t* CheckPEImage(const PEImage& image) {
  if (!InImage(image, 0, 0x40) || Read16(image.Base) != 0x5A4D) {
    throw EHookError("Not a valid MZ-file!");
  }
  uint32_t lfanew = Read32(image.Base + 0x3C);
  if (!InImage(image, lfanew, 4) || Read32(image.Base + lfanew) != 0x00004550) {
    throw EHookError("Not a valid PE-file!");
  }
  return image.Base + lfanew;
}

bool IsPushJmpStub(const uint8_t* p) { return p[0] == 0x68 && p[5] == 0xE9; }

bool ReplaceImport(const PEImage& image, const char* moduleName, uint64_t oldAddr,
                   uint64_t newAddr) {
  // The mode is chosen before anything else: on the 9x family the routine's
  // address may be a stub, and other stubs pushing the same value stand for
  // the same routine.
  const uint8_t* oldStub = image.PlatformId == 1 ? StubAt(image, oldAddr) : nullptr;
  bool stubMode = oldStub && IsPushJmpStub(oldStub);
  const uint8_t* nt = CheckPEImage(image);
  const Layout layout = LayoutOf(image, nt);
  // Every slot of the module that matches is overwritten, and the walk goes
  // on to the end: a routine imported through several descriptors is
  // redirected everywhere. The slot is tested before the module's name.
  bool replaced = false;
  ForEachPEImport(image, nt, layout, [&](const char* name, uint8_t* slot) {
    uint64_t value = ReadSlot(slot, layout.slotSize);
    bool matches;
    if (stubMode) {
      const uint8_t* stub = StubAt(image, value);
      matches = stub && IsPushJmpStub(stub) && Read32(stub + 1) == Read32(oldStub + 1);
    } else {
      matches = value == oldAddr;
    }
    if (!matches || !platform::SameNameIgnoringAsciiCase(name, moduleName)) return;
    WriteSlot(slot, layout.slotSize, newAddr);
    replaced = true;
  });
  return replaced;
}

}  // namespace crash
