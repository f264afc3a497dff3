#include "crash/ExceptionReport.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>
#include <vector>

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QWidget>

#include "crash/ErrorDialog.h"
#include "crash/Exceptions.h"
#include "crash/LIPrgInt.h"
#include "crash/StackCapture.h"
#include "crash/SystemExceptions.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Signals.h"
#include "platform/SignalsHandOff.h"
#include "platform/UserFolders.h"
#include "base/Paths.h"

namespace crash {

namespace {

std::string LogPathOverride;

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

// At least eight upper-case hexadecimal digits; a 64-bit address shows all
// of its digits.
std::string Hex8(uintptr_t value) {
  char text[2 * sizeof value + 1];
  std::snprintf(text, sizeof text, "%.8" PRIXPTR, value);
  return text;
}

std::string Decimal5(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%5" PRId32, value);
  return text;
}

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

TAppExceptionHandler::TAppExceptionHandler() = default;

TAppExceptionHandler::~TAppExceptionHandler() = default;

void TAppExceptionHandler::ReportException(QObject* sender, const std::exception& e) {
  try {
    std::string stackTrace = FormatStackTrace();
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

std::string FormatStackTrace() {
  // A copy: a raise while the text is built must not change the trace under it.
  const StackTraceList trace = StackTrace;
  return FormatStackTrace(trace, 0);
}

std::string FormatStackTrace(const StackTraceList& trace, uintptr_t shift) {
  std::string text;
  if (!LineInfoAvailable()) text = "(NO RTLI AVAILABLE!)\r\n";
  text += "Stack trace:\r\n";
  text += "Physical Logical  Unit  (######) Routine";
  int32_t count = trace.Count < kMaxStackEntries ? trace.Count : kMaxStackEntries;
  for (int32_t i = 0; i < count; ++i) {
    uintptr_t address = trace.Entries[i].Address;
    // A return address is the instruction after the call, which may already
    // belong to the next line; the first address of a capture (Depth 0) is a
    // faulting instruction itself.
    uintptr_t lookup = (trace.Entries[i].Depth == 0 ? address : address - 1) + shift;
    TLocInfo info;
    GetLocInfo(lookup, info);
    text += "\r\n";
    text += Hex8(address);
    text += ' ';
    text += Hex8(LogicalAddress(address + shift));
    text += ' ';
    if (info.LineNumber != 0) {
      text += info.SourceName;
      text += " (";
      text += Decimal5(info.LineNumber);
      text += ") ";
    }
    text += info.UnitName;
    text += '.';
    text += info.RoutineName;
  }
  return text;
}

std::string ExceptionLogPath() {
  if (!LogPathOverride.empty()) return LogPathOverride;
  return base::ChangeFileExt(platform::ProgramPath(), ".ERR");
}

void SetExceptionLogPath(const std::string& path) { LogPathOverride = path; }

std::string FallbackExceptionLogPath() {
  std::string state = platform::UserStateFolder();
  if (state.empty()) return "";
  return state + "sealdex/" + base::ExtractFileName(ExceptionLogPath());
}

std::string WriteExceptionLog(const std::string& className, const std::string& message,
                              const std::string& stackTrace) {
  try {
    std::string entry = "\r\n";
    entry += LogDateTime() + "\r\n";
    entry += "Exception: " + className + "\r\n";
    entry += "In " + platform::ProgramPath() + "\r\n";
    entry += message + "\r\n";
    entry += stackTrace + "\r\n";

    std::string path = ExceptionLogPath();
    if (platform::AppendLogEntry(path.c_str(), entry.data(), entry.size(), kMaxLogBytes))
      return path;
    // An installed program's folder is not the user's to write: the entry
    // goes to the user's own state folder rather than being lost.
    std::string fallback = FallbackExceptionLogPath();
    if (fallback.empty()) return "";
    platform::CreateFolders(base::ExtractFilePath(fallback));
    if (platform::AppendLogEntry(fallback.c_str(), entry.data(), entry.size(), kMaxLogBytes))
      return fallback;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
  return "";
}

std::string LogDateTime() {
  QDateTime now = QDateTime::currentDateTime();
  QLocale locale = QLocale::system();
  QString text = locale.toString(now.date(), QLocale::ShortFormat) + ' ' +
                 locale.toString(now.time(), QLocale::LongFormat);
  return text.toStdString();
}

std::string ExceptionClassName(const std::exception& e) {
  if (auto* ours = dynamic_cast<const Exception*>(&e)) return ours->ClassName();
  const char* mangled = typeid(e).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  return name;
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

std::string FatalErrorText(const std::string& message, const std::string& senderClass,
                           const std::string& exceptionClass, const std::string& logPath,
                           bool logged) {
  return "An application fatal error has occurred!\nException: " + message + "\n" +
         "Sent by: " + senderClass + " (" + exceptionClass + ")\n" +
         (logged ? "The exception has been logged to " : "The exception could not be logged to ") +
         logPath;
}

}  // namespace crash
