// Placeholder for the crash reporter's Windows layers (import hook of
// RaiseException, vectored exception handler, capture), which replace this
// file. Until then the program runs without a crash reporter on Windows.
#include "crash/RaiseHook.h"
#include "crash/SystemExceptions.h"

namespace crash {

void StartExceptionSupport() {}
void StopExceptionSupport() {}
void StartRaiseInterception() {}
void StopRaiseInterception() {}
void StartRaiseCapture() {}
void StopRaiseCapture() {}

}  // namespace crash
