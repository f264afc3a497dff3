// The ELF64 reader of import hooking: the slots of an object loaded in this
// process, and the redirection of the running program's imports through them.
#include <cstring>
#include <string>
#include <vector>

#include "crash/Exceptions.h"
#include "crash/ImportHook.h"
#include "platform/Image.h"

namespace crash {

namespace {


struct ElfTables {
  uintptr_t base = 0;  // the header's address
  uintptr_t bias = 0;  // added to the image's addresses
  std::vector<std::pair<uintptr_t, uintptr_t>> code;  // executable segments [start, end)
  uintptr_t relroStart = 0;  // the read-only pages after relocation
  uintptr_t relroEnd = 0;
  const char* strtab = nullptr;
  const ElfW(Sym)* symtab = nullptr;
  const ElfW(Half)* versym = nullptr;
  const ElfW(Verneed)* verneed = nullptr;
  size_t verneedCount = 0;
  const ElfW(Rela)* jmprel = nullptr;
  size_t jmprelSize = 0;
  const ElfW(Rela)* rela = nullptr;
  size_t relaSize = 0;
  size_t relaEntry = sizeof(ElfW(Rela));
  std::string ownName;
};

struct ElfImport {
  const ElfTables* tables;
  const ElfW(Rela)* reloc;

  uint32_t SymbolIndex() const { return static_cast<uint32_t>(ELF64_R_SYM(reloc->r_info)); }
  const ElfW(Sym)& Symbol() const { return tables->symtab[SymbolIndex()]; }
  const char* SymbolName() const { return tables->strtab + Symbol().st_name; }
  uintptr_t* Slot() const { return reinterpret_cast<uintptr_t*>(tables->bias + reloc->r_offset); }

  // A slot not yet bound (lazy binding) points at the code of the object's
  // own PLT entry for it, which pushes the relocation's index and jumps to
  // the resolver (after an ENDBR64 where the PLT carries one).
  bool Unbound(uintptr_t value) const {
    if (ELF64_R_TYPE(reloc->r_info) != R_X86_64_JUMP_SLOT || !tables->jmprel) return false;
    const size_t index = static_cast<size_t>(reloc - tables->jmprel);
    for (const auto& [start, end] : tables->code) {
      if (value < start || end - value < 12) continue;
      const auto* code = reinterpret_cast<const uint8_t*>(value);
      if (code[0] == 0xF3 && code[1] == 0x0F && code[2] == 0x1E && code[3] == 0xFA) code += 4;
      uint32_t pushed;
      std::memcpy(&pushed, code + 1, sizeof pushed);
      return code[0] == 0x68 && pushed == index && (code[5] == 0xE9 || code[5] == 0xF2);
    }
    return false;
  }

  // The routine the slot leads to; for an unbound slot the one the symbol
  // will be bound to.
  uintptr_t Target() const {
    uintptr_t value = *Slot();
    if (Unbound(value)) {
      uintptr_t bound = platform::GlobalProcAddress(SymbolName());
      if (bound != 0) return bound;
    }
    return value;
  }

  // The file named by the symbol's version requirement, null when it has none.
  const char* NeededFile() const {
    if (!tables->versym || !tables->verneed) return nullptr;
    ElfW(Half) version = tables->versym[SymbolIndex()] & 0x7fff;
    if (version < 2) return nullptr;
    const ElfW(Verneed)* need = tables->verneed;
    for (size_t i = 0; i < tables->verneedCount; ++i) {
      const auto* aux = reinterpret_cast<const ElfW(Vernaux)*>(
          reinterpret_cast<const char*>(need) + need->vn_aux);
      for (ElfW(Half) j = 0; j < need->vn_cnt; ++j) {
        if (aux->vna_other == version) return tables->strtab + need->vn_file;
        aux = reinterpret_cast<const ElfW(Vernaux)*>(reinterpret_cast<const char*>(aux) +
                                                     aux->vna_next);
      }
      if (need->vn_next == 0) break;
      need = reinterpret_cast<const ElfW(Verneed)*>(reinterpret_cast<const char*>(need) +
                                                    need->vn_next);
    }
    return nullptr;
  }

  // Whether the slot imports its routine from `moduleName`: the file its
  // version requirement names; the object itself for a symbol it defines. An
  // import without a version names no library: it comes from the library it
  // is bound to, and equally from any library named that exports the symbol
  // (the binding may be an interposer such as a sanitizer's runtime).
  bool IsFrom(const char* moduleName) const {
    if (const char* needed = NeededFile()) return platform::SameNameIgnoringAsciiCase(needed, moduleName);
    if (Symbol().st_shndx != SHN_UNDEF) return platform::SameNameIgnoringAsciiCase(tables->ownName.c_str(), moduleName);
    uintptr_t owner = platform::ModuleBaseOf(Target());
    if (owner && platform::SameNameIgnoringAsciiCase(platform::LoadedModuleName(owner).c_str(), moduleName)) return true;
    uintptr_t named = platform::LoadedModuleBase(moduleName);
    return named != 0 && platform::ModuleExports(named, SymbolName());
  }
};

// Values in .dynamic are addresses of the image; the loader has already
// relocated some of them in memory and not others.
uintptr_t DynamicAddress(const ElfTables& t, ElfW(Addr) value) {
  return value < t.bias ? value + t.bias : value;
}

ElfTables ReadElfTables(uintptr_t base) {
  const ElfW(Ehdr)* header = CheckElfImage(base);
  ElfTables t;
  t.base = base;
  const auto* phdr = reinterpret_cast<const ElfW(Phdr)*>(base + header->e_phoff);
  uintptr_t firstLoad = UINTPTR_MAX;
  for (ElfW(Half) i = 0; i < header->e_phnum; ++i) {
    if (phdr[i].p_type == PT_LOAD && phdr[i].p_vaddr < firstLoad) firstLoad = phdr[i].p_vaddr;
  }
  if (firstLoad == UINTPTR_MAX) throw EHookError("Not a valid ELF64-file!");
  t.bias = base - firstLoad;
  for (ElfW(Half) i = 0; i < header->e_phnum; ++i) {
    if (phdr[i].p_type == PT_LOAD && (phdr[i].p_flags & PF_X)) {
      t.code.emplace_back(t.bias + phdr[i].p_vaddr, t.bias + phdr[i].p_vaddr + phdr[i].p_memsz);
    }
  }
  const ElfW(Dyn)* dynamic = nullptr;
  for (ElfW(Half) i = 0; i < header->e_phnum; ++i) {
    if (phdr[i].p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(t.bias + phdr[i].p_vaddr);
    } else if (phdr[i].p_type == PT_GNU_RELRO) {
      // The loader protects whole pages only: the end is rounded down.
      size_t page = platform::PageSize();
      t.relroStart = (t.bias + phdr[i].p_vaddr) & ~(page - 1);
      t.relroEnd = (t.bias + phdr[i].p_vaddr + phdr[i].p_memsz) & ~(page - 1);
    }
  }
  if (!dynamic) return t;  // a static program imports nothing
  size_t soname = 0;
  bool hasSoname = false;
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_STRTAB: t.strtab = reinterpret_cast<const char*>(DynamicAddress(t, d->d_un.d_ptr)); break;
      case DT_SYMTAB: t.symtab = reinterpret_cast<const ElfW(Sym)*>(DynamicAddress(t, d->d_un.d_ptr)); break;
      case DT_VERSYM: t.versym = reinterpret_cast<const ElfW(Half)*>(DynamicAddress(t, d->d_un.d_ptr)); break;
      case DT_VERNEED: t.verneed = reinterpret_cast<const ElfW(Verneed)*>(DynamicAddress(t, d->d_un.d_ptr)); break;
      case DT_VERNEEDNUM: t.verneedCount = d->d_un.d_val; break;
      case DT_JMPREL: t.jmprel = reinterpret_cast<const ElfW(Rela)*>(DynamicAddress(t, d->d_un.d_ptr)); break;
      case DT_PLTRELSZ: t.jmprelSize = d->d_un.d_val; break;
      case DT_RELA: t.rela = reinterpret_cast<const ElfW(Rela)*>(DynamicAddress(t, d->d_un.d_ptr)); break;
      case DT_RELASZ: t.relaSize = d->d_un.d_val; break;
      case DT_RELAENT: t.relaEntry = d->d_un.d_val; break;
      case DT_SONAME: soname = d->d_un.d_val; hasSoname = true; break;
      default: break;
    }
  }
  if (!t.strtab || !t.symtab || t.relaEntry < sizeof(ElfW(Rela))) {
    t.jmprel = t.rela = nullptr;
    return t;
  }
  t.ownName = hasSoname ? t.strtab + soname : platform::LoadedModuleName(base);
  return t;
}

// Calls visit for every JUMP_SLOT and GLOB_DAT relocation with a symbol: the
// PLT relocations, then the others (the PLT ones are skipped there when the
// linker counted them in both tables).
template <typename Visit>
void ForEachElfImport(const ElfTables& t, Visit visit) {
  auto walk = [&](const ElfW(Rela)* table, size_t size, size_t entry, bool skipPlt) {
    if (!table) return;
    const char* begin = reinterpret_cast<const char*>(table);
    const char* pltBegin = reinterpret_cast<const char*>(t.jmprel);
    for (size_t offset = 0; offset + sizeof(ElfW(Rela)) <= size; offset += entry) {
      const char* at = begin + offset;
      if (skipPlt && t.jmprel && at >= pltBegin && at < pltBegin + t.jmprelSize) continue;
      const auto* reloc = reinterpret_cast<const ElfW(Rela)*>(at);
      auto type = ELF64_R_TYPE(reloc->r_info);
      if ((type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) ||
          ELF64_R_SYM(reloc->r_info) == 0) {
        continue;
      }
      ElfImport import{&t, reloc};
      visit(import);
    }
  };
  walk(t.jmprel, t.jmprelSize, sizeof(ElfW(Rela)), false);
  walk(t.rela, t.relaSize, t.relaEntry, true);
}

// Stores a slot; a slot in the read-only part of the image is made writable
// for the store and put back to read-only at once.
bool WriteElfSlot(const ElfTables& t, uintptr_t* slot, uintptr_t value) {
  uintptr_t at = reinterpret_cast<uintptr_t>(slot);
  if (at < t.relroStart || at >= t.relroEnd) {
    *slot = value;
    return true;
  }
  size_t page = platform::PageSize();
  uintptr_t first = at & ~(page - 1);
  uintptr_t last = (at + sizeof(uintptr_t) - 1) & ~(page - 1);
  size_t length = last + page - first;
  if (!platform::SetPagesWritable(first, length, true)) return false;
  *slot = value;
  platform::SetPagesWritable(first, length, false);
  return true;
}

}  // namespace

const ElfW(Ehdr)* CheckElfImage(uintptr_t base) {
  const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(base);
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) {
    throw EHookError("Not a valid ELF-file!");
  }
  if (header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_ident[EI_DATA] != ELFDATA2LSB ||
      header->e_machine != EM_X86_64 || (header->e_type != ET_EXEC && header->e_type != ET_DYN) ||
      header->e_phentsize != sizeof(ElfW(Phdr))) {
    throw EHookError("Not a valid ELF64-file!");
  }
  return header;
}

bool ReplaceImport(uintptr_t base, const char* moduleName, uintptr_t oldAddr, uintptr_t newAddr) {
  ElfTables tables = ReadElfTables(base);
  // Every matching slot is overwritten, and the walk goes on to the end, so
  // that a routine imported through several relocations is redirected
  // everywhere. The slot is tested before the module, whose name may cost a
  // lookup.
  bool replaced = false;
  ForEachElfImport(tables, [&](ElfImport& import) {
    if (import.Target() != oldAddr || !import.IsFrom(moduleName)) return;
    if (WriteElfSlot(tables, import.Slot(), newAddr)) replaced = true;
  });
  return replaced;
}

namespace {

// The running program, and the module itself when it is another object: a
// library's calls to its own exports go through its own slots (libstdc++
// raising from inside itself), and a redirection that missed them would leave
// those calls unseen.
bool ReplaceInProgramAndModule(uintptr_t module, const char* moduleName, uintptr_t oldAddr,
                               uintptr_t newAddr) {
  uintptr_t program = platform::ProgramImageBase();
  bool replaced = ReplaceImport(program, moduleName, oldAddr, newAddr);
  if (module != 0 && module != program && ReplaceImport(module, moduleName, oldAddr, newAddr)) {
    replaced = true;
  }
  return replaced;
}

}  // namespace

bool HookImport(const char* moduleName, const char* procName, void* newProc, void*& oldProc) {
  if (oldProc) return false;
  uintptr_t module = platform::LoadedModuleBase(moduleName);
  // The routine's address as the program is bound to it: an interposing
  // definition (a sanitizer's) stands in the slots instead of the module's.
  if (module != 0 && platform::ModuleExports(module, procName)) {
    oldProc = reinterpret_cast<void*>(platform::GlobalProcAddress(procName));
  }
  if (!oldProc) return false;
  if (ReplaceInProgramAndModule(module, moduleName, reinterpret_cast<uintptr_t>(oldProc),
                                reinterpret_cast<uintptr_t>(newProc))) {
    return true;
  }
  oldProc = nullptr;
  return false;
}

bool UnhookImport(const char* moduleName, const char* /*procName*/, void* newProc,
                  void*& oldProc) {
  if (!oldProc) return false;
  uintptr_t module = platform::LoadedModuleBase(moduleName);
  if (ReplaceInProgramAndModule(module, moduleName, reinterpret_cast<uintptr_t>(newProc),
                                reinterpret_cast<uintptr_t>(oldProc))) {
    oldProc = nullptr;
    return true;
  }
  return false;
}

}  // namespace crash
