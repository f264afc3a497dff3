#include "crash/ExceptionReport.h"

#include <atomic>
#include <cstdio>
#include <cxxabi.h>
#include <exception>
#include <vector>

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QWidget>

#include "crash/CallFrameInfo.h"
#include "crash/ErrorDialog.h"
#include "crash/Exceptions.h"
#include "crash/RaiseHook.h"
#include "crash/SystemExceptions.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Signals.h"
#include "platform/SignalsHandOff.h"
#include "platform/UserFolders.h"
#include "base/Paths.h"

namespace crash {

namespace {

// The log stays small enough to mail and to read: past this size its older
// entries move to one older file.
constexpr size_t kMaxLogBytes = 1024 * 1024;

// The error dialog is shown one at a time: a report that comes while it is
// open (from an event that its loop handles) is logged and waits for it.
bool DialogOpen = false;
constexpr size_t kMaxPendingReports = 8;
struct PendingReport {
  std::string fatalErrorText;
  std::string stackTrace;
};
std::vector<PendingReport> Pending;

// The standard exception message of the application object: the message,
// the application's title, OK and the error icon.
void ShowException(const std::string& message) {
  QCoreApplication* app = QCoreApplication::instance();
  std::string title = app ? app->applicationName().toStdString() : std::string("Sealdex");
  platform::ShowMessageBox({message, title, platform::Buttons::Ok, platform::Icon::Error});
}

// "Terminate the application": the log is already closed; nothing else is
// tidied, as the process may be in any state.
[[noreturn]] void TerminateApplication() {
  std::fflush(nullptr);
  platform::ExitProcess(1);
}

}  // namespace

TAppExceptionHandler::TAppExceptionHandler() {
  // The application object has loaded its platform plugin and the libraries
  // it needs by now, and every event a handler sees is dispatched through
  // them: pinned, their frames are walked from the captures' caches too
  // instead of being decoded again at every raise.
  PinLoadedCode();
}

TAppExceptionHandler::~TAppExceptionHandler() = default;

void TAppExceptionHandler::ReportException(QObject* sender, const std::exception& e) {
  try {
    // The trace taken at this object's raise, whatever was raised and caught
    // since; the thread's latest when none was kept for it.
    StackTraceList trace;
    std::string stackTrace = TraceOfException(dynamic_cast<const void*>(&e), trace)
                                 ? FormatStackTrace(trace, 0)
                                 : FormatStackTrace();
    std::string className = ExceptionClassName(e);
    std::string message = e.what();
    std::string logPath = WriteExceptionLog(className, message, stackTrace);

    if (dynamic_cast<const EAssertionFailed*>(&e) != nullptr) {
      ShowException(message);
      return;
    }

    bool logged = !logPath.empty();
    std::string fatalErrorText = FatalErrorText(message, SenderClassName(sender), className,
                                                logged ? logPath : ExceptionLogPath(), logged);
    if (DialogOpen) {
      // Never a second dialog over the first: this one follows it.
      if (Pending.size() < kMaxPendingReports) Pending.push_back({fatalErrorText, stackTrace});
      return;
    }
    DialogOpen = true;
    struct Closed {
      ~Closed() { DialogOpen = false; }
    } closed;
    for (;;) {
      if (ShowErrorDialog(QApplication::activeWindow(), fatalErrorText, stackTrace) == 1)
        TerminateApplication();
      if (Pending.empty()) break;
      fatalErrorText = std::move(Pending.front().fatalErrorText);
      stackTrace = std::move(Pending.front().stackTrace);
      Pending.erase(Pending.begin());
    }
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // The report must not raise into the event loop that called it; what it
    // could not do is lost, and the program goes on.
  }
}

std::string FallbackExceptionLogPath() {
  std::string state = platform::UserStateFolder();
  if (state.empty()) return "";
  return state + "sealdex/" + base::ExtractFileName(ExceptionLogPath());
}

bool AppendExceptionLogEntry(const std::string& path, const std::string& entry) {
  return platform::AppendLogEntry(path.c_str(), entry.data(), entry.size(), kMaxLogBytes);
}

std::string LogDateTime() {
  QDateTime now = QDateTime::currentDateTime();
  QLocale locale = QLocale::system();
  QString text = locale.toString(now.date(), QLocale::ShortFormat) + ' ' +
                 locale.toString(now.time(), QLocale::LongFormat);
  return text.toStdString();
}

std::string SenderClassName(QObject* sender) {
  QObject* object = sender ? sender : QCoreApplication::instance();
  if (!object) return "";
  // The class's own name, as the report has always shown it: Qt qualifies a
  // class with its namespace ("wizard::TMainForm").
  std::string name = object->metaObject()->className();
  const size_t colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

}  // namespace crash
