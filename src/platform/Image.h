// The running program's image in memory and the dynamic loader's view of the
// loaded objects: where they lie, what they export, and the protection of
// their pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Module file names match when they differ at most in the case of ASCII
// letters.
bool SameNameIgnoringAsciiCase(const char* a, const char* b);

// The address at which the program's own file is loaded (its ELF load bias;
// for a position-independent program the address of its first byte).
uintptr_t ProgramLoadAddress();

// The program's executable segment (the PF_X PT_LOAD): [start, end).
void ProgramCodeRange(uintptr_t& start, uintptr_t& end);

// The address of the program's ELF header in memory.
uintptr_t ProgramImageBase();

// The calling thread's stack: [low, top). False when the system cannot say.
bool CurrentThreadStack(uintptr_t& low, uintptr_t& top);

// The ELF header address of the loaded object whose file name (without its
// folder) equals `moduleName`, compared case-insensitively in ASCII; 0 when no
// such object is loaded.
uintptr_t LoadedModuleBase(const char* moduleName);

// The file name (without folder) of the loaded object at `imageBase`: the
// program's own file name for the program.
std::string LoadedModuleName(uintptr_t imageBase);

// The ELF header address of the loaded object that contains `addr`, 0 when
// none does.
uintptr_t ModuleBaseOf(uintptr_t addr);

// True when the object at `imageBase` itself defines and exports `procName`.
bool ModuleExports(uintptr_t imageBase, const char* procName);

// The address that the program's references to `procName` are bound to: the
// first definition in the global lookup order (an interposing definition
// included); 0 when there is none.
uintptr_t GlobalProcAddress(const char* procName);

// The size of a memory page.
size_t PageSize();

// Changes the protection of the pages [start, start + length) (start is a page
// boundary) to read-only or read-write. False when the system refuses.
bool SetPagesWritable(uintptr_t start, size_t length, bool writable);

}  // namespace platform
