// The wizard window of the Windows build, made of the system's own controls
// (common controls version 6, through the program's manifest): the five
// pages, the row of Help, Prev, Next and Exit under them, the file dialogs.
// What it shows and what each action does is decided by TWizardLogic, as in
// the Qt window of the Linux build; this file only shows that state and
// passes the user's actions back.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>

namespace wizard {

// What the program does with an exception that one of the window's handlers
// lets escape (the crash report: log and error dialog). `sender` is the
// window class of the control whose action raised, `owner` the wizard's
// window. Without a hook the exception is written to standard error. The
// window stays open either way.
using HandlerExceptionHook = std::function<void(HWND owner, const char* sender, const std::exception& e)>;
void SetHandlerExceptionHook(HandlerExceptionHook hook);

// Creates the wizard's window on page 0, centred on the screen, runs the
// message loop until it is closed and returns the exit code (0).
int RunMainForm();

}  // namespace wizard
