// The fatal report: what ends the process (a fault that cannot be thrown,
// SIGABRT, a signal sent from outside, an exception that escapes everything)
// still leaves an entry in the log. In the crashed process only
// async-signal-safe work is done: the trace is captured from the error's own
// registers into memory prepared at start-up, the raw record (FatalRecord.h)
// is written with write(2) to a descriptor opened at start-up, and the
// program itself is started as the reporter, which symbolises, logs and shows
// the dialog. The crashed process waits for it (bounded) and ends with exit
// code 1; when the reporter cannot do its work, it writes a minimal entry
// (addresses, no names) itself.
//
// Threads: any thread may meet a fatal error. The first one through reports;
// every other that gets there meanwhile (a second crash) waits for the
// process to end, so the first report is never cut short. A second fault on
// the reporting thread, inside the report, goes on from the step it broke:
// the first entry is still written.
#pragma once

#include <cstdint>

#include "crash/FatalRecord.h"
#include "crash/SystemExceptions.h"

namespace crash {

// Prepares the memory, the descriptors and the paths of the report, turns
// core dumps off (the log takes their place: a dump would hold the password
// and the page) and makes ReportEscapedException the terminate handler. Once,
// on the main thread at start-up, after StartExceptionSupport.
void StartFatalReport();
// Puts the terminate handler back; the report stays prepared.
void StopFatalReport();
bool FatalReportStarted();
// True once a thread has begun the fatal report: nothing is thrown any more.
bool FatalReportInProgress();

// The fatal path of a signal (from the signal handler, on its own stack).
[[noreturn]] void ReportFatalSignal(const SystemExceptionRecord& record);

// The terminate handler: the exception that escaped (with the trace captured
// at its raise), or the place where terminate was called.
[[noreturn]] void ReportEscapedException();

// The minimal entry a crashed process writes itself when no reporter
// answers: the log's usual lines, the time in UTC, the trace as addresses
// with "(NO RTLI AVAILABLE!)". Writes into `out` (NUL-terminated, cut to
// `size`); returns its length. Async-signal-safe.
size_t FormatMinimalEntry(const FatalRecord& record, const char* programPath, char* out,
                          size_t size);

// The crash reporter's layers around a program's whole run, as both programs
// have them: fault exceptions, the interception of raises and their capture,
// then the fatal report; put back in reverse order when it goes.
struct CrashLayers {
  CrashLayers();
  ~CrashLayers();
  CrashLayers(const CrashLayers&) = delete;
  CrashLayers& operator=(const CrashLayers&) = delete;
};

// For tests: makes the next fatal report on this process fault once while it
// fills its record (as a broken heap or stack could make it).
void InjectFaultIntoFatalReport();

}  // namespace crash
