// Helpers of the crash-layer tests: which routine an address lies in, and
// the protections of the process's mappings.
#pragma once

#include <cstdint>
#include <string>

namespace crash {

// The exported routine whose code holds `addr` ("" when none does). The
// test programs export their symbols, so their own routines are found.
std::string RoutineAt(uintptr_t addr);

// True when the five bytes before `addr` are a direct call (E8 rel32): `addr`
// is the return address of that call.
bool FollowsCall(uintptr_t addr);

// Every mapping of the process with its protection, one per line, as
// /proc/self/maps gives them (without the inode and offset columns).
std::string MappingProtections();

// A value the compiler cannot see through, so that the calls around it stay.
void Sink();

}  // namespace crash
