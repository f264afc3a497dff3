// The exception log and the report's texts, with no window toolkit: the
// stack-trace text, where the log lies, the entry appended to it and the
// lines of the error dialog. Both builds share this header and
// ExceptionLog.cc; the few pieces that ask the system (the local time, the
// user's own folder, the append itself) are in ExceptionReport.cc and
// ExceptionReportWin.cc.
//
// Threads: the log path override is set by tests before anything is
// reported; the rest keeps no state.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "crash/StackCapture.h"

namespace crash {

// The stack-trace text of this thread's latest traced raise (RaiseTrace,
// RaiseHook.h): an optional "(NO RTLI AVAILABLE!)"
// line, "Stack trace:", the column title, then one line per entry; lines
// separated by CR LF, none after the last.
std::string FormatStackTrace();
// The same for `trace`, taken in another run of the program whose image lay
// `shift` bytes lower than this one's: the addresses are printed as they were
// and looked up (and made logical) shifted.
std::string FormatStackTrace(const StackTraceList& trace, uintptr_t shift);

// The log beside the program: its path with the extension ".ERR". Tests may
// put it elsewhere with SetExceptionLogPath (an empty path restores it).
std::string ExceptionLogPath();
void SetExceptionLogPath(const std::string& path);
// Where the entry goes when the folder of ExceptionLogPath() is not writable
// (an installed program's is not): the user's state folder
// ($XDG_STATE_HOME or ~/.local/state) + "sealdex/" + the log's file name; on
// Windows the local application data folder + "Sealdex\" + that name. Empty
// when the system names no such folder.
std::string FallbackExceptionLogPath();

// Appends one entry (empty line, date and time, "Exception: " class, "In "
// program path, message, trace) to the log with AppendExceptionLogEntry.
// Returns the path written to: ExceptionLogPath(), else the fallback; empty
// when the entry could not be written anywhere. Never throws.
std::string WriteExceptionLog(const std::string& className, const std::string& message,
                              const std::string& stackTrace);
// Appends `entry` to the log at `path`; true when it is there. Linux: as a
// whole (platform::AppendLogEntry: 0600, no link followed, an older file
// past 1 MiB); Windows: at the file's end, creating it when missing.
bool AppendExceptionLogEntry(const std::string& path, const std::string& entry);

// The current local date and time in the user's locale: short date, a
// blank, long time.
std::string LogDateTime();

// The class name a report prints: ClassName() of the program's exceptions,
// the demangled type name of any other.
std::string ExceptionClassName(const std::exception& e);

// The four lines (LF between them) of the dialog and the bug report. When
// the entry could not be logged (`logged` false) the last line says so
// instead of claiming it was.
std::string FatalErrorText(const std::string& message, const std::string& senderClass,
                           const std::string& exceptionClass, const std::string& logPath,
                           bool logged = true);

}  // namespace crash
