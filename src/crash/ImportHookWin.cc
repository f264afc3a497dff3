// Import hooking on Windows: the running program's own PE32+ image, whose
// base address is its module handle. The import address table lies in a
// section the loader leaves writable, so the slots are written in place.
#include <windows.h>

#include "crash/ImportHook.h"
#include "platform/Image.h"

namespace crash {

namespace {

// The platform identifier of the NT family: imports lead straight to the
// routine, never to a 9x stub.
constexpr uint32_t kPlatformNt = VER_PLATFORM_WIN32_NT;

PEImage ProgramImage() {
  auto* base = reinterpret_cast<uint8_t*>(platform::ProgramImageBase());
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return PEImage{base, nt->OptionalHeader.SizeOfImage, reinterpret_cast<uintptr_t>(base),
                 kPlatformNt};
}

}  // namespace

bool HookImport(const char* moduleName, const char* procName, void* newProc, void*& oldProc) {
  if (oldProc) return false;
  HMODULE module = GetModuleHandleA(moduleName);
  if (module == nullptr) return false;
  FARPROC proc = GetProcAddress(module, procName);
  if (proc == nullptr) return false;
  oldProc = reinterpret_cast<void*>(proc);
  if (ReplaceImport(ProgramImage(), moduleName, reinterpret_cast<uintptr_t>(oldProc),
                    reinterpret_cast<uintptr_t>(newProc)))
    return true;
  oldProc = nullptr;
  return false;
}

bool UnhookImport(const char* moduleName, const char* /*procName*/, void* newProc,
                  void*& oldProc) {
  if (!oldProc) return false;
  if (ReplaceImport(ProgramImage(), moduleName, reinterpret_cast<uintptr_t>(newProc),
                    reinterpret_cast<uintptr_t>(oldProc))) {
    oldProc = nullptr;
    return true;
  }
  return false;
}

}  // namespace crash
