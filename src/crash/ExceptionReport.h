// The exception report: what an event handler lets escape is logged with the
// stack trace recorded at its raise (unit, routine and line from the
// line-information file), then shown in the error dialog, from which the
// user mails a bug report, carries on or ends the program. The report never
// lets an error of its own escape.
//
// Threads: ReportException runs on the user-interface thread only, and so
// does the dialog. ReportFatalException runs on whichever thread met the
// fatal error, while the process ends; a second fatal error on another thread
// during that time ends the process without a second report. The log path
// override is set by tests before anything is reported.
#pragma once

#include <exception>
#include <string>

#include <QObject>

#include "crash/BugReport.h"

class QWidget;

namespace crash {

// The application's exception handler; one exists for the life of the
// application object, its ReportException installed as OnException.
// While it exists it is also the terminate handler: what cannot reach
// ReportException (a fault in another library's code or in code that may
// not throw, the stack running out, an exception that escapes everything)
// is logged by ReportFatalException on the way out.
class TAppExceptionHandler : public QObject {
 public:
  TAppExceptionHandler();
  ~TAppExceptionHandler() override;

  // Logs `e` with the stack trace, then shows the error dialog; a failed
  // assertion is shown in the standard message instead. Returns when the
  // user continues; ends the process with exit code 1 when they terminate.
  void ReportException(QObject* sender, const std::exception& e);
};

// The terminate handler: logs the fault that took the fatal path (or the
// exception that escaped), with the trace captured at it, says where on
// standard error, then aborts. Shows no window: the program may be in any
// state.
[[noreturn]] void ReportFatalException();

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

// The log beside the program: its path with the extension ".ERR". Tests may
// put it elsewhere with SetExceptionLogPath (an empty path restores it).
std::string ExceptionLogPath();
void SetExceptionLogPath(const std::string& path);
// Where the entry goes when the folder of ExceptionLogPath() is not writable
// (an installed program's is not): the user's state folder
// ($XDG_STATE_HOME or ~/.local/state) + "sealdex/" + the log's file name.
std::string FallbackExceptionLogPath();

// Appends one entry (empty line, date and time, "Exception: " class, "In "
// program path, message, trace) to the log, creating it when missing, and
// closes it. Returns the path written to: ExceptionLogPath(), else the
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
