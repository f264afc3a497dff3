// The fatal path of the Windows build. A fault that cannot be thrown (the
// stack running out, a fault that nobody handles), abort() and an exception
// that escapes everything end the process with exit code 1 and leave a
// report, written out of the crashed process: at start-up the program starts
// a second copy of itself as its reporter (FatalRecord.h: RECORD is the read
// end of a pipe, REPLY the write end of another), which waits in the
// background; at the crash the crashed process only captures its stack into
// memory prepared at start-up, writes the raw record into the pipe and waits
// (bounded) for the reporter, which symbolises the trace with the
// line-information file, appends the log entry, answers with
// kReporterLoggedByte and the lines for standard error, and shows the error
// dialog. When the program ends without a crash, the record pipe ends and
// the reporter with it. When the reporter is gone or does not answer in
// time, the crashed process appends a short entry (addresses only) itself.
//
// Threads: the first thread to reach the fatal path reports; any other that
// gets there meanwhile waits until the first ends the process.
#pragma once

#include <windows.h>

#include "crash/FatalRecord.h"
#include "crash/SystemExceptions.h"

namespace crash {

// Starts the reporter and installs the terminate handler, the handler of
// SIGABRT and the unhandled-exception filter; stops them.
void StartFatalReport();
void StopFatalReport();

// When this process was started as a reporter (IsCrashReporterCall): runs
// RunCrashReporter and ends. Otherwise returns at once.
void RunCrashReporterIfAsked();

// A fault's record as the exception support fills it, from the system's
// exception record and the registers at the fault.
SystemExceptionRecord SystemExceptionRecordOf(const EXCEPTION_RECORD& exception,
                                              const CONTEXT& context);

// Keeps `record` as the process's fatal fault, then reports it with the
// stack walked from `context` (the fault's registers).
[[noreturn]] void RaiseFatalSystemException(const SystemExceptionRecord& record,
                                            const CONTEXT& context);
[[noreturn]] void ReportFatalFault(const SystemExceptionRecord& record, const CONTEXT& context);

// The terminate handler: reports the exception that escaped (its class,
// message and the trace captured at its raise), or an abnormal termination.
[[noreturn]] void ReportFatalException();

}  // namespace crash
