// Where the call-frame information of loaded code lies: the index of the
// unwinding tables (.eh_frame_hdr) that every x86-64 object carries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The start of the .eh_frame_hdr section of the loaded object whose code
// holds `pc`; null when no loaded object holds it or the object has no such
// index. Takes no lock and allocates nothing: safe in a signal handler.
const uint8_t* FrameInfoIndexOf(uintptr_t pc);

// The addresses [Start, End) of one executable segment of a loaded object.
struct CodeRange {
  uintptr_t Start;
  uintptr_t End;
};

// Keeps every object loaded now loaded for the rest of the run (a later
// dlclose of it does nothing) and writes the executable segments of each
// object it kept (and the program's own) into out[0] up to out[room - 1].
// Returns how many there are, which may be more than `room`. Allocates and
// takes the loader's lock: never in a signal handler.
size_t PinLoadedObjects(CodeRange* out, size_t room);

}  // namespace platform
