// The Qt backend of the platform message boxes: a modal QMessageBox without
// an owner window, for the programs that run a Qt application object.
#pragma once

#include "platform/MessageBox.h"

namespace platform {

// Shows `request` in a QMessageBox: caption, plain text, OK or Yes/No, icon,
// and the stays-on-top flag when asked. Closing a Yes/No box any other way
// answers No. Without a QApplication it falls back to ConsoleMessageBox.
Answer QtMessageBox(const MessageBoxRequest& request);

// Makes QtMessageBox the backend of ShowMessageBox; returns the one replaced.
MessageBoxBackend InstallQtMessageBox();

}  // namespace platform
