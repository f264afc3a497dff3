// Where the call-frame information of loaded code lies: the index of the
// unwinding tables (.eh_frame_hdr) that every x86-64 object carries.
#pragma once

#include <cstdint>

namespace platform {

// The start of the .eh_frame_hdr section of the loaded object whose code
// holds `pc`; null when no loaded object holds it or the object has no such
// index. Takes no lock and allocates nothing: safe in a signal handler.
const uint8_t* FrameInfoIndexOf(uintptr_t pc);

}  // namespace platform
