/*
 * Answers questions about the program and its loaded objects by walking the loader's list with
 * dl_iterate_phdr, whose callbacks fill a struct passed through the data pointer and return
 * nonzero to stop the walk. Facts about the program are gathered on first use and kept, since it
 * stays mapped until exit. Module lookups walk the list afresh on each call, because objects can
 * come and go. A module is identified by its ELF header address, so a base returned by one lookup
 * can be handed to another.
 */
#include "platform/Image.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

struct ProgramImage {
  uintptr_t bias = 0;
  uintptr_t header = 0;
  uintptr_t codeStart = 0;
  uintptr_t codeEnd = 0;
};

// The address of an object's ELF header: its load bias plus the address of
// the load segment that maps file offset 0.
uintptr_t HeaderAddress(const struct dl_phdr_info* info) {
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && ph.p_offset == 0) return info->dlpi_addr + ph.p_vaddr;
  }
  return 0;
}

// The first object that dl_iterate_phdr reports is the program itself.
int FindProgram(struct dl_phdr_info* info, size_t, void* data) {
  auto* image = static_cast<ProgramImage*>(data);
  image->bias = info->dlpi_addr;
  image->header = HeaderAddress(info);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
      image->codeStart = info->dlpi_addr + ph.p_vaddr;
      image->codeEnd = image->codeStart + ph.p_memsz;
      // Only the first executable segment counts; without one both bounds stay 0. With bias
      // 0x7000, p_vaddr 0x1000 and p_memsz 0x500 the range is [0x8000, 0x8500).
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

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}


// One search and its result. A set name takes precedence over base, and first marks the walk's
// opening entry, so each walk needs a fresh query.
struct ModuleQuery {
  const char* name = nullptr;  // by file name, or
  uintptr_t base = 0;          // by header address
  uintptr_t foundBase = 0;
  std::string foundPath;
  bool first = true;
};

int FindModule(struct dl_phdr_info* info, size_t, void* data) {
  auto* query = static_cast<ModuleQuery*>(data);
  bool isProgram = query->first;
  query->first = false;
  uintptr_t header = HeaderAddress(info);
  // The program's own entry carries an empty name; its file is /proc/self/exe.
  std::string path = info->dlpi_name ? info->dlpi_name : "";
  // readlink writes no terminating zero, so the length comes from its result. If it fails, the
  // path stays empty and the entry can match only by address.
  if (isProgram && path.empty()) {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) path.assign(buffer, static_cast<size_t>(n));
  }
  bool match = query->name ? (!path.empty() && SameNameIgnoringAsciiCase(BaseName(path.c_str()),
                                                                         query->name))
                           : header == query->base;
  if (!match) return 0;
  query->foundBase = header;
  query->foundPath = path;
  return 1;
}

}  // namespace

bool SameNameIgnoringAsciiCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    // Subtracts 32 from lower-case letters, so 'q' (113) becomes 'Q' (81); bytes from 0x80 up must
    // match exactly.
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    // This also ends the loop when one name is shorter: "a.so" against "a.so.6" compares 0 with
    // '.', so neither string is read past its end.
    if (x != y) return false;
    if (x == 0) return true;
  }
}

uintptr_t ProgramLoadAddress() { return Program().bias; }

void ProgramCodeRange(uintptr_t& start, uintptr_t& end) {
  start = Program().codeStart;
  end = Program().codeEnd;
}

uintptr_t ProgramImageBase() { return Program().header; }

bool CurrentThreadStack(uintptr_t& low, uintptr_t& top) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* addr = nullptr;
  size_t size = 0;
  bool ok = pthread_attr_getstack(&attr, &addr, &size) == 0;
  // The attributes are released before the result is tested, so the failure path frees them too;
  // low and top are then left unwritten.
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  low = reinterpret_cast<uintptr_t>(addr);
  top = low + size;
  return true;
}

uintptr_t LoadedModuleBase(const char* moduleName) {
  ModuleQuery query;
  query.name = moduleName;
  dl_iterate_phdr(FindModule, &query);
  return query.foundBase;
}

std::string LoadedModuleName(uintptr_t imageBase) {
  ModuleQuery query;
  query.base = imageBase;
  dl_iterate_phdr(FindModule, &query);
  // Without a match the path is empty and so is the result.
  return BaseName(query.foundPath.c_str());
}

uintptr_t ModuleBaseOf(uintptr_t addr) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(addr), &info) == 0) return 0;
  return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

bool ModuleExports(uintptr_t imageBase, const char* procName) {
  ModuleQuery query;
  query.base = imageBase;
  dl_iterate_phdr(FindModule, &query);
  if (query.foundBase == 0) return false;
  // The program itself is reached through the null name.
  void* handle = dlopen(imageBase == ProgramImageBase() ? nullptr : query.foundPath.c_str(),
                        RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return false;
  void* proc = dlsym(handle, procName);
  // dlsym on a handle also searches the object's dependencies, so a symbol found there must be
  // rejected by comparing the base of the object that holds it.
  bool exported = proc && ModuleBaseOf(reinterpret_cast<uintptr_t>(proc)) == imageBase;
  // RTLD_NOLOAD loads nothing, but a successful dlopen still adds a reference, which is dropped
  // here.
  dlclose(handle);
  return exported;
}

uintptr_t GlobalProcAddress(const char* procName) {
  return reinterpret_cast<uintptr_t>(dlsym(RTLD_DEFAULT, procName));
}

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

bool SetPagesWritable(uintptr_t start, size_t length, bool writable) {
  // Neither choice includes PROT_EXEC, so pages that were executable lose that right.
  int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  return mprotect(reinterpret_cast<void*>(start), length, protection) == 0;
}

}  // namespace platform
