#include "platform/FrameInfo.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace platform {

const uint8_t* FrameInfoIndexOf(uintptr_t pc) {
  // The loader's own lookup, made for unwinders: lock-free and without a
  // walk over every loaded object.
  dl_find_object found;
  if (_dl_find_object(reinterpret_cast<void*>(pc), &found) != 0) return nullptr;
  return static_cast<const uint8_t*>(found.dlfo_eh_frame);
}

namespace {

struct Loaded {
  std::string Name;
  uintptr_t Base;
};

int CollectLoaded(dl_phdr_info* info, size_t, void* data) {
  auto* loaded = static_cast<std::vector<Loaded>*>(data);
  loaded->push_back({info->dlpi_name != nullptr ? info->dlpi_name : "", info->dlpi_addr});
  return 0;
}

struct Ranges {
  const std::vector<Loaded>* Pinned;
  CodeRange* Out;
  size_t Room;
  size_t Count;
};

int CollectRanges(dl_phdr_info* info, size_t, void* data) {
  auto* ranges = static_cast<Ranges*>(data);
  const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  bool pinned = false;
  for (const Loaded& object : *ranges->Pinned)
    pinned = pinned || (object.Base == info->dlpi_addr && object.Name == name);
  if (!pinned) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (ranges->Count < ranges->Room) ranges->Out[ranges->Count] = {start, start + segment.p_memsz};
    ++ranges->Count;
  }
  return 0;
}

}  // namespace

size_t PinLoadedObjects(CodeRange* out, size_t room) {
  std::vector<Loaded> loaded;
  dl_iterate_phdr(CollectLoaded, &loaded);
  // The program itself (the first, without a name) is never unloaded; every
  // other object is kept by asking the loader for it once more, never to be
  // let go. One that is gone by then, or cannot be named, is left out.
  std::vector<Loaded> pinned;
  for (size_t i = 0; i < loaded.size(); ++i) {
    const Loaded& object = loaded[i];
    if (i == 0 && object.Name.empty()) {
      pinned.push_back(object);
      continue;
    }
    if (object.Name.empty()) continue;
    void* handle = dlopen(object.Name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    if (handle == nullptr) continue;
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_addr == object.Base)
      pinned.push_back(object);
  }
  Ranges ranges{&pinned, out, room, 0};
  dl_iterate_phdr(CollectRanges, &ranges);
  return ranges.Count;
}

}  // namespace platform
