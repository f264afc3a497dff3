// The reporter process: the program itself, started by a crashed run of it
// with the raw record (FatalRecord.h). It runs none of the crash layers: an
// error of its own ends it, and the crashed process then writes its minimal
// entry.
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "base/Paths.h"
#include "crash/ErrorDialog.h"
#include "crash/ExceptionReport.h"
#include "crash/FatalRecord.h"
#include "crash/StackCapture.h"
#include "platform/Files.h"
#include "platform/Image.h"
#include "platform/Session.h"
#include "platform/SignalsHandOff.h"

namespace crash {

namespace {

bool ParseDescriptor(const char* text, int& fd) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 3 || value > 65535) return false;
  fd = static_cast<int>(value);
  return true;
}

// A display to show the dialog on: the variables Qt would open one by.
bool HaveDisplay() {
  return !platform::EnvironmentValue("DISPLAY").empty() ||
         !platform::EnvironmentValue("WAYLAND_DISPLAY").empty() ||
         !platform::EnvironmentValue("QT_QPA_PLATFORM").empty();
}

void ShowFatalDialog(const std::string& fatalErrorText, const std::string& stackTrace) {
  static int argc = 1;
  static char name[] = "sealdex";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QApplication::setApplicationName("Sealdex");
  TErrorDialog dialog(nullptr, fatalErrorText, stackTrace);
  // The program has ended: there is nothing to go on with.
  if (auto* cont = dialog.findChild<QPushButton*>(QString::number(kItemContinue)))
    cont->setEnabled(false);
  // The tests' answerer: says that the dialog is up, then ends it.
  if (!platform::EnvironmentValue("SEALDEX_TEST_ANSWER_CRASH_DIALOG").empty()) {
    QTimer::singleShot(100, &dialog, [&dialog] {
      if (!dialog.isVisible()) return;
      std::printf("dialog\n");
      std::fflush(stdout);
      dialog.Command(kItemTerminate);
    });
  }
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
  dialog.exec();
}

}  // namespace

std::string FatalClassName(const FatalRecord& record) {
  std::string name(record.ClassName, strnlen(record.ClassName, sizeof record.ClassName));
  if ((record.Flags & kFatalMangledClass) != 0) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && demangled) name = demangled;
    std::free(demangled);
  }
  return name.empty() ? "Exception" : name;
}

std::string FatalMessage(const FatalRecord& record) {
  std::string message(record.Message, strnlen(record.Message, sizeof record.Message));
  if ((record.Flags & kFatalSecondFault) != 0)
    message += " (the program faulted again while it wrote this report)";
  return message;
}

int RunCrashReporter(int argc, char** argv) {
  // The tests' way to see the crashed process write its own entry.
  if (!platform::EnvironmentValue("SEALDEX_TEST_REPORTER_FAILS").empty()) return 3;
  int recordFd = -1;
  int replyFd = -1;
  if (!IsCrashReporterCall(argc, argv) || !ParseDescriptor(argv[2], recordFd) ||
      !ParseDescriptor(argv[3], replyFd))
    return 2;
  auto record = std::make_unique<FatalRecord>();
  const long read = platform::ReadHandOffRecord(recordFd, record.get(), sizeof *record);
  if (read < 0 || !AcceptFatalRecord(*record, static_cast<size_t>(read))) return 2;

  if (record->LogPath[0] != '\0') SetExceptionLogPath(record->LogPath);
  StackTraceList trace;
  TraceOfRecord(*record, trace);
  const uintptr_t shift =
      platform::ProgramLoadAddress() - static_cast<uintptr_t>(record->LoadAddress);
  const std::string stackTrace = FormatStackTrace(trace, shift);
  const std::string className = FatalClassName(*record);
  const std::string message = FatalMessage(*record);
  const std::string logPath = WriteExceptionLog(className, message, stackTrace);
  const std::string program = base::ExtractFileName(platform::ProgramPath());
  std::fprintf(stderr, "%s: %s: %s\n%s%s\n", program.c_str(), className.c_str(), message.c_str(),
               logPath.empty() ? "The exception could not be logged to "
                               : "The exception has been logged to ",
               logPath.empty() ? ExceptionLogPath().c_str() : logPath.c_str());
  std::fflush(stderr);
  // The crashed process may end now; an entry that could not be written is
  // its to write.
  if (!logPath.empty()) platform::AnswerCrashedProcess(replyFd, kReporterLoggedByte);

  if ((record->Flags & kFatalWindows) != 0 && HaveDisplay()) {
    const std::string sender = "thread " + std::to_string(record->ThreadId);
    ShowFatalDialog(FatalErrorText(message, sender, className,
                                   logPath.empty() ? ExceptionLogPath() : logPath,
                                   !logPath.empty()),
                    stackTrace);
  }
  return 0;
}

}  // namespace crash
