// The road without arguments on Windows: the wizard's window of the
// system's own controls, with the crash report for what its handlers let
// escape and message boxes in windows.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "crash/ExceptionReportWin.h"
#include "crash/RaiseHook.h"
#include "platform/WindowsMessageBox.h"
#include "shell/Main.h"
#include "wizard/MainFrmWin.h"

namespace shell {

namespace {

// The handler's exception, as the Linux build's application object reports
// it: logged with its stack trace, then the error dialog; "Terminate the
// application" ends the program with exit code 1, "Continue execution"
// leaves the window open. The report lets nothing of its own escape.
void ReportHandlerException(HWND owner, const char* sender, const std::exception& e) {
  try {
    // The trace taken at this object's raise, whatever was raised and caught
    // since; the thread's latest when none was kept for it.
    crash::StackTraceList trace;
    const std::string stackTrace = crash::TraceOfException(dynamic_cast<const void*>(&e), trace)
                                       ? crash::FormatStackTrace(trace, 0)
                                       : crash::FormatStackTrace();
    const std::string className = crash::ExceptionClassName(e);
    const std::string message = e.what();
    const std::string logPath = crash::WriteExceptionLog(className, message, stackTrace);
    const bool logged = !logPath.empty();
    const std::string text = crash::FatalErrorText(message, sender, className,
                                                   logged ? logPath : crash::ExceptionLogPath(), logged);
    if (crash::ShowErrorDialog(owner, text, stackTrace) == 1) ExitProcess(1);
  } catch (...) {
  }
}

}  // namespace

int RunWizard(int& argc, char** argv) {
  (void)argc;
  (void)argv;
  // sealdex.exe is a console program, so that batch mode writes where it
  // was started. Started from the desktop, the system gave it a console of
  // its own, which the wizard does not need: it goes.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
  platform::MessageBoxBackend console = platform::InstallWindowsMessageBox();
  wizard::SetHandlerExceptionHook(ReportHandlerException);
  const int code = wizard::RunMainForm();
  wizard::SetHandlerExceptionHook(nullptr);
  platform::SetMessageBoxBackend(std::move(console));
  return code;
}

}  // namespace shell
