// Windows only: the MessageBoxW backend of the platform message boxes, for
// programs that show their questions and errors in windows (Leavenote, and
// sealdex where it has no console to write to).
#pragma once

#include "platform/MessageBox.h"

namespace platform {

// Shows `request` with MessageBoxW, no owner window, modal to the task:
// caption, text, OK or Yes/No, icon, and the topmost flag when asked.
// Closing a Yes/No box any other way answers No.
Answer WindowsMessageBox(const MessageBoxRequest& request);

// Makes WindowsMessageBox the backend of ShowMessageBox; returns the one
// replaced.
MessageBoxBackend InstallWindowsMessageBox();

}  // namespace platform
