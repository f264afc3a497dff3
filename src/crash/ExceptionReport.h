// The exception report: what an event handler lets escape is logged with the
// stack trace recorded at its raise (unit, routine and line from the
// line-information file), then shown in the error dialog, from which the
// user mails a bug report, carries on or ends the program. The report never
// lets an error of its own escape.
//
// What ends the process is reported by the fatal report (FatalReport.h).
//
// Threads: ReportException runs on the user-interface thread only, and so
// does the dialog. The log path override is set by tests before anything is
// reported.
#pragma once

#include <exception>
#include <string>

#include <QObject>

#include "crash/BugReport.h"
#include "crash/StackCapture.h"

class QWidget;

namespace crash {

// The application's exception handler; one exists for the life of the
// application object, its ReportException installed as OnException.
class TAppExceptionHandler : public QObject {
 public:
  TAppExceptionHandler();
  ~TAppExceptionHandler() override;

  // Logs `e` with the stack trace, then shows the error dialog; a failed
  // assertion is shown in the standard message instead. Returns when the
  // user continues; ends the process with exit code 1 when they terminate.
  // One dialog at a time: a report made while the dialog is open (by an
  // event its loop handles) is logged and shown after it.
  void ReportException(QObject* sender, const std::exception& e);
};

// Makes handler.ReportException the OnException of `app` (the application
// object, whatever its class, with an OnException taking a sender and an
// exception). The handler must outlive the installation (or OnException be
// emptied first).
template <typename Application>
void InstallExceptionHandler(Application& app, TAppExceptionHandler& handler) {
  app.OnException = [&handler](QObject* sender, const std::exception& e) {
    handler.ReportException(sender, e);
  };
}

// The stack-trace text of StackTrace: an optional "(NO RTLI AVAILABLE!)"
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
// ($XDG_STATE_HOME or ~/.local/state) + "sealdex/" + the log's file name.
std::string FallbackExceptionLogPath();

// Appends one entry (empty line, date and time, "Exception: " class, "In "
// program path, message, trace) to the log as a whole (see
// platform::AppendLogEntry: 0600, no link followed, an older file past 1 MiB),
// and closes it. Returns the path written to: ExceptionLogPath(), else the
// fallback; empty when the entry could not be written anywhere. Never throws.
std::string WriteExceptionLog(const std::string& className, const std::string& message,
                              const std::string& stackTrace);

// The current local date and time in the user's locale: short date, a
// blank, long time.
std::string LogDateTime();

// The class name a report prints: ClassName() of the program's exceptions,
// the demangled type name of any other.
std::string ExceptionClassName(const std::exception& e);
// The Qt class name of the object that passed the exception on; the
// application object's when there is none; empty without an application.
std::string SenderClassName(QObject* sender);

// The four lines (LF between them) of the dialog and the bug report. When
// the entry could not be logged (`logged` false) the last line says so
// instead of claiming it was.
std::string FatalErrorText(const std::string& message, const std::string& senderClass,
                           const std::string& exceptionClass, const std::string& logPath,
                           bool logged = true);

}  // namespace crash
