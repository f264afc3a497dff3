// The running program's image in memory: where it is loaded and where its
// code lies.
#pragma once

#include <cstdint>

namespace platform {

// The address at which the program's own file is loaded (its ELF load bias;
// for a position-independent program the address of its first byte).
uintptr_t ProgramLoadAddress();

// The program's executable segment (the PF_X PT_LOAD): [start, end).
void ProgramCodeRange(uintptr_t& start, uintptr_t& end);

}  // namespace platform
