// Redirection of a routine that an image imports, by overwriting the slots
// through which the image calls it, and the checks of the image formats that
// this relies on.
//
// Two readers give the same view of an image: a list of (module name, slot)
// pairs. The PE reader (PE32 and PE32+) works on an image held in memory: on
// Windows the running program's own (ImportHookWin.cc), elsewhere images
// built by the tests. The ELF64 reader (ImportHookElf.cc, not on Windows)
// on an object loaded in this process, where a slot is the target of a
// JUMP_SLOT or GLOB_DAT relocation and its module is the library the
// symbol's version requirement names (the object itself for a symbol it
// defines; for an import without a version, the library it is bound to or
// any library that exports the symbol).
//
// Threads: redirecting rewrites slots that every thread calls through, one
// word at a time; it is done at start-up and shut-down, while the program
// runs no other thread.
#pragma once

#ifndef _WIN32
#include <elf.h>
#include <link.h>
#endif

#include <cstddef>
#include <cstdint>

namespace crash {

// A PE image in memory: PE32 (32-bit import slots), or PE32+ (64-bit slots)
// when its optional header's magic is 0x20B. The address `ImageBase`
// corresponds to the byte at `Base`.
struct PEImage {
  uint8_t* Base;        // the image's first byte, its DOS header
  size_t Size;          // the bytes that may be read and written from Base
  uint64_t ImageBase;   // the address at which the image sees its first byte
  uint32_t PlatformId;  // 1 on the Windows 9x family, where imports may lead to stubs
};

// The image's NT headers, or EHookError "Not a valid MZ-file!" (no "MZ" at
// its start) or "Not a valid PE-file!" (no "PE\0\0" signature).
const uint8_t* CheckPEImage(const PEImage& image);

// True when p points at a PUSH imm32 followed by a JMP rel32 (0x68 at p,
// 0xE9 at p + 5); no other byte is examined.
bool IsPushJmpStub(const uint8_t* p);

// Overwrites with newAddr every slot of every import descriptor of
// `moduleName` (compared case-insensitively in ASCII) that holds oldAddr, or,
// when oldAddr leads to a PUSH/JMP stub on PlatformId 1, every slot that
// leads to a stub pushing the same value. True when at least one slot was
// overwritten.
bool ReplaceImport(const PEImage& image, const char* moduleName, uint64_t oldAddr,
                   uint64_t newAddr);

#ifndef _WIN32
// The ELF header of the loaded object at `base` (the address of its first
// byte), or EHookError "Not a valid ELF-file!" (no ELF magic) or "Not a
// valid ELF64-file!" (not a 64-bit x86-64 program or library).
const ElfW(Ehdr)* CheckElfImage(uintptr_t base);

// Overwrites with newAddr every import slot of the loaded object at `base`
// whose module is `moduleName` (compared case-insensitively in ASCII) and
// that leads to oldAddr; a slot not yet bound counts as leading to the
// routine it will be bound to. Slots in read-only pages are made writable
// for the store and put back at once. True when at least one slot was
// overwritten.
bool ReplaceImport(uintptr_t base, const char* moduleName, uintptr_t oldAddr, uintptr_t newAddr);
#endif

// Redirects the running program's import of `procName` from `moduleName` to
// `newProc`, and also (ELF) the module's own calls to it. `oldProc` must be empty;
// it receives the routine's real address. False (oldProc empty) when the
// module is not loaded, does not export the routine, or no slot leads to it.
bool HookImport(const char* moduleName, const char* procName, void* newProc, void*& oldProc);

// Puts `oldProc` back into every slot that holds `newProc` and empties it.
// False (oldProc kept) when it was empty or no slot held newProc.
bool UnhookImport(const char* moduleName, const char* procName, void* newProc, void*& oldProc);

}  // namespace crash
