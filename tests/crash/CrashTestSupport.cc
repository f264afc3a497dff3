/*
 * Finds the routine around a code address through the dynamic symbols of the loaded images, and
 * lists file mappings from procfs so that two listings can be compared as text.
 */
#include "CrashTestSupport.h"

#include <dlfcn.h>
#include <link.h>

#include <fstream>
#include <sstream>

namespace crash {

std::string RoutineAt(uintptr_t addr) {
  Dl_info info;
  void* entry = nullptr;
  if (dladdr1(reinterpret_cast<void*>(addr), &info, &entry, RTLD_DL_SYMENT) == 0 ||
      !info.dli_sname || !entry) {
    return "";
  }
  const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
  uintptr_t start = reinterpret_cast<uintptr_t>(info.dli_saddr);
  // dladdr1 can report a symbol that ends before the address. With a start of 0x1000 and a size of
  // 0x20, 0x101F gives the name and 0x1020 gives "".
  if (addr < start || addr >= start + symbol->st_size) return "";
  return info.dli_sname;
}

bool FollowsCall(uintptr_t addr) { return reinterpret_cast<const uint8_t*>(addr)[-5] == 0xE8; }

std::string MappingProtections() {
  std::ifstream maps("/proc/self/maps");
  std::ostringstream out;
  std::string range, perms, offset, device, inode, path;
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    fields >> range >> perms >> offset >> device >> inode;
    // The rest of the line keeps its leading blanks, which separate the path from the protection
    // in the output.
    std::getline(fields, path);
    // Stacks and heaps move while the test runs; the images do not.
    if (path.find('/') == std::string::npos) continue;
    out << range << ' ' << perms << path << '\n';
  }
  return out.str();
}

volatile int SinkValue = 0;

void Sink() { SinkValue = SinkValue + 1; }

}  // namespace crash
