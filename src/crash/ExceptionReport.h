// The exception report: what an event handler lets escape is logged with the
// stack trace recorded at its raise (unit, routine and line from the
// line-information file), then shown in the error dialog, from which the
// user mails a bug report, carries on or ends the program. The report never
// lets an error of its own escape.
//
// The log and the report's texts are the toolkit-free ExceptionLog.h, which
// this header brings along. What ends the process is reported by the fatal
// report (FatalReport.h).
//
// Threads: ReportException runs on the user-interface thread only, and so
// does the dialog. The log path override is set by tests before anything is
// reported.
#pragma once

#include <exception>
#include <string>

#include <QObject>

#include "crash/BugReport.h"
#include "crash/ExceptionLog.h"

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

// The Qt class name of the object that passed the exception on; the
// application object's when there is none; empty without an application.
std::string SenderClassName(QObject* sender);

}  // namespace crash
