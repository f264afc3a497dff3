// The exception report of the Windows build: the log and the dialog's texts
// as on Linux (ExceptionLog.h, which this header brings along), and the
// error dialog from template 101 with Win32's own dialog manager. The window
// toolkit of the Linux build is not part of this build, so this header
// stands in for ExceptionReport.h and ErrorDialog.h.
//
// Threads: the dialog runs on the thread that shows it.
#pragma once

#include <windows.h>

#include <string>

#include "crash/ExceptionLog.h"

namespace crash {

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

}  // namespace crash
