// The line-information file beside the program ("sealdex.RLI"): it tells the
// crash report in which unit, routine, source file and line a code address
// lies. Loaded whole on first use, kept for the life of the process and
// scanned afresh by every lookup.
//
// Threads: the first lookup of the run loads the file under a lock, so that
// reports on two threads at once load it once; from then on the data never
// changes and is read without a lock. LoadLineInfoFrom, UseLineInfoData and
// ReleaseLineInfo replace it outright: they are for start-up, shut-down and
// tests, while no lookup runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crash {

// What the file knows of one code address. Every address is absolute (a
// logical offset plus LogicalOrigin()).
struct TLocInfo {
  std::string UnitName;        // unit that contains the address; empty when none does
  uintptr_t UnitStart = 0;     // first address of that unit
  uintptr_t UnitEnd = 0;       // first address after that unit
  uintptr_t LineAddress = 0;   // where the found source line begins; 0 without a line
  int32_t LineNumber = 0;      // the found line; 0 means no line
  std::string SourceName;      // source file of the found line
  uintptr_t RoutineStart = 0;  // first address of the routine that contains the address
  uintptr_t RoutineEnd = 0;    // first address after that routine
  std::string RoutineName;     // that routine's name; empty when none was found
  std::string NextRoutineName; // name stored with the routine entry after the found one
};

// The file's bytes after its 64-byte header; nullptr until a load succeeds.
// Owned here and released by ReleaseLineInfo (at the latest when the program ends).
extern const std::vector<uint8_t>* LineInfoData;

// The address that logical offset 0 stands for: the program's load address
// plus kLogicalOriginOffset. LogicalAddress(A) is
// A minus this value.
uintptr_t LogicalOrigin();

// The program's own path with its extension replaced by ".RLI" (appended when
// it has none).
std::string LineInfoPath();

// Reads LineInfoPath() whole into LineInfoData; true when every byte after the
// header was read. A failed load stores nothing; nothing is ever shown or thrown.
bool LoadLineInfo();
// The same for a given file (tests).
bool LoadLineInfoFrom(const std::string& path);
// Makes `data` (a file's bytes after its header) the loaded line information,
// as a successful load would (tests and the fuzzer).
void UseLineInfoData(std::vector<uint8_t> data);
// Frees LineInfoData; the next lookup loads the file again.
void ReleaseLineInfo();

// True at once when LineInfoData is present; otherwise the result of LoadLineInfo.
bool LineInfoAvailable();

// Fills `info` for the code address `address`; false only when no line
// information is available. A lookup that finds nothing, or whose tables run
// past the end of the data, gives an empty record and true.
//
// A stack entry's return address is the instruction after its call, which may
// already belong to the next line or even the next routine: look up
// `address - 1` for return addresses (and print the address itself); look up
// a fault address, which is the faulting instruction, as it is.
bool GetLocInfo(uintptr_t address, TLocInfo& info);

}  // namespace crash
