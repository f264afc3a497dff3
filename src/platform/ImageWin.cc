// The running program's image on Windows: its module handle is its base
// address, and its code range comes from its own PE headers.
#include <windows.h>

#include "platform/Image.h"

namespace platform {

namespace {

const IMAGE_NT_HEADERS* ProgramHeaders() {
  const auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

}  // namespace

bool SameNameIgnoringAsciiCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    if (x != y) return false;
    if (x == 0) return true;
  }
}

uintptr_t ProgramLoadAddress() { return reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)); }

uintptr_t ProgramImageBase() { return ProgramLoadAddress(); }

void ProgramCodeRange(uintptr_t& start, uintptr_t& end) {
  const IMAGE_NT_HEADERS* nt = ProgramHeaders();
  start = ProgramLoadAddress() + nt->OptionalHeader.BaseOfCode;
  end = start + nt->OptionalHeader.SizeOfCode;
}

bool CurrentThreadStack(uintptr_t& low, uintptr_t& top) {
  // The thread information block's own address is kept at gs:0x30 (read
  // directly: the headers' accessor trips the compiler's bounds warnings).
  const NT_TIB* tib;
  asm("movq %%gs:0x30, %0" : "=r"(tib));
  low = reinterpret_cast<uintptr_t>(tib->StackLimit);
  top = reinterpret_cast<uintptr_t>(tib->StackBase);
  return top > low;
}

uintptr_t LoadedModuleBase(const char* moduleName) {
  return reinterpret_cast<uintptr_t>(GetModuleHandleA(moduleName));
}

bool ModuleExports(uintptr_t imageBase, const char* procName) {
  return imageBase != 0 &&
         GetProcAddress(reinterpret_cast<HMODULE>(imageBase), procName) != nullptr;
}

size_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

}  // namespace platform
