#include "platform/FrameInfo.h"

#include <dlfcn.h>

namespace platform {

const uint8_t* FrameInfoIndexOf(uintptr_t pc) {
  // The loader's own lookup, made for unwinders: lock-free and without a
  // walk over every loaded object.
  dl_find_object found;
  if (_dl_find_object(reinterpret_cast<void*>(pc), &found) != 0) return nullptr;
  return static_cast<const uint8_t*>(found.dlfo_eh_frame);
}

}  // namespace platform
