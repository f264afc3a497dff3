#include "platform/Image.h"

#include <elf.h>
#include <link.h>

namespace platform {

namespace {

struct ProgramImage {
  uintptr_t base = 0;
  uintptr_t codeStart = 0;
  uintptr_t codeEnd = 0;
};

// The first object that dl_iterate_phdr reports is the program itself.
int FindProgram(struct dl_phdr_info* info, size_t, void* data) {
  auto* image = static_cast<ProgramImage*>(data);
  image->base = info->dlpi_addr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
      image->codeStart = info->dlpi_addr + ph.p_vaddr;
      image->codeEnd = image->codeStart + ph.p_memsz;
      break;
    }
  }
  return 1;
}

const ProgramImage& Program() {
  static const ProgramImage image = [] {
    ProgramImage found;
    dl_iterate_phdr(FindProgram, &found);
    return found;
  }();
  return image;
}

}  // namespace

uintptr_t ProgramLoadAddress() { return Program().base; }

void ProgramCodeRange(uintptr_t& start, uintptr_t& end) {
  start = Program().codeStart;
  end = Program().codeEnd;
}

}  // namespace platform
