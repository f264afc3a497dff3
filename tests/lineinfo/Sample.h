// Routines of their own unit ("Sample") whose addresses, lines and return
// addresses the end-to-end tests look up in the program's line-information
// file.
#pragma once

#include <cstdint>

int SampleSum(int a, int b);

// Calls a routine that reports its return address; `line` is the line of that call.
uintptr_t SampleCallSite(int& line);

// Ends with a call that never returns (it throws the return address as a
// uintptr_t), so the return address lies past the routine's last instruction.
void SampleLast(int value);
// The line of that call.
extern const int kSampleLastCallLine;

// Routines that the compiler places in the sections it keeps apart from the
// rest of the code: .text.hot, .text.unlikely and .text.startup (a
// constructor run before main, whose address is kept here).
int SampleHot(int value);
int SampleCold(int value);
extern uintptr_t sampleStartupAddress;
