// The exception report of the Windows build: the texts of the log and the
// dialog (the same as the Linux build's, ExceptionReport.h), the log beside
// the program, and the error dialog from template 101 with Win32's own
// dialog manager. The window toolkit of the Linux build is not part of this
// build, so this header stands in for ExceptionReport.h and ErrorDialog.h.
//
// Threads: the dialog runs on the thread that shows it; the log path
// override is set by tests before anything is reported.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <string>

#include "crash/StackCapture.h"

namespace crash {

// The stack-trace text of StackTrace: an optional "(NO RTLI AVAILABLE!)"
// line, "Stack trace:", the column title, then one line per entry; lines
// separated by CR LF, none after the last.
std::string FormatStackTrace();
// The same for the entries of `trace`, captured in a process whose program
// was loaded at `loadAddress` (the reporter's trace of the crashed process):
// the addresses are printed as they were there and looked up by their
// logical offsets.
std::string FormatStackTraceOf(const StackTraceList& trace, uintptr_t loadAddress);

// The log beside the program: its path with the extension ".ERR". Tests may
// put it elsewhere with SetExceptionLogPath (an empty path restores it).
std::string ExceptionLogPath();
void SetExceptionLogPath(const std::string& path);
// Where the entry goes when the program's folder is not writable: the user's
// local application data folder + "Sealdex\" + the log's file name; empty
// when the system names no such folder.
std::string FallbackExceptionLogPath();

// Appends one entry (empty line, date and time, "Exception: " class, "In "
// program path, message, trace) to the log, creating it when missing.
// Returns the path written to: ExceptionLogPath(), else the fallback; empty
// when the entry could not be written anywhere. Never throws.
std::string WriteExceptionLog(const std::string& className, const std::string& message,
                              const std::string& stackTrace);

// The current local date and time in the user's locale: short date, a
// blank, long time.
std::string LogDateTime();

// ClassName() of the program's exceptions, the demangled type name of any other.
std::string ExceptionClassName(const std::exception& e);

// The four lines (LF between them) of the dialog and the bug report.
std::string FatalErrorText(const std::string& message, const std::string& senderClass,
                           const std::string& exceptionClass, const std::string& logPath,
                           bool logged = true);

// The controls of dialog template 101, by id.
enum ErrorDialogItem {
  kItemTrace = 1000,      // the stack-trace text
  kItemSend = 1002,       // "Send bugreport...", pressed by Enter
  kItemTerminate = 1003,  // "Terminate the application": ends the dialog with 1
  kItemContinue = 1004,   // "Continue execution": ends the dialog with 0
  kItemFatalText = 1010,  // the fatal-error text
  kItemIcon = 9000,       // the error icon, 48 x 48
};

// Runs the error dialog ("Application error") modally over `owner` (may be
// null), centred on the screen and brought to the foreground. Returns 1
// (terminate), 0 (continue) or -1 when it could not be shown or something
// raised through it.
int ShowErrorDialog(HWND owner, const std::string& fatalErrorText, const std::string& stackTrace);

// Text between the program (UTF-8) and the system (UTF-16).
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

}  // namespace crash
