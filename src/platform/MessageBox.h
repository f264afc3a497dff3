// Modal message boxes without an owner window. Where a box appears depends on
// the installed backend: the console (batch mode, the usage text) or Qt (the
// wizard, Leavenote, the crash report). Tests install a backend of their own
// that records the boxes and answers questions.
#pragma once

#include <functional>
#include <string>

namespace platform {

enum class Buttons { Ok, YesNo };
enum class Icon { None, Information, Warning, Error, Question };
// The values of the Windows answers, which callers compare with.
enum class Answer { Ok = 1, Yes = 6, No = 7 };

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  Buttons buttons = Buttons::Ok;
  Icon icon = Icon::None;
  bool topmost = false;  // stays above other windows
  // For Yes/No: No is the default button, which Enter presses, as a
  // terminal's [y/N] makes it; for questions whose Yes replaces a file.
  bool defaultNo = false;
};

using MessageBoxBackend = std::function<Answer(const MessageBoxRequest&)>;

// Shows a box through the installed backend and returns the answer.
Answer ShowMessageBox(const MessageBoxRequest& request);
// Shows `text` with the caption "Error", the error icon and an OK button.
void ShowErrorMessage(const std::string& text);

// Installs `backend` (an empty one restores the console) and returns the one
// it replaces.
MessageBoxBackend SetMessageBoxBackend(MessageBoxBackend backend);

// The console backend: caption and text on standard error (standard output
// for information), a Yes/No question answered by a line on standard input
// that begins with y or Y; the end of the input answers No.
Answer ConsoleMessageBox(const MessageBoxRequest& request);

}  // namespace platform
