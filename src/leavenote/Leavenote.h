// Leavenote, the uninstall feedback prompt: asks whether the user would fill
// out the feedback form and opens its address, the first argument, on a yes.
#pragma once

#include <string>
#include <vector>

namespace leavenote {

extern const char* const kFeedbackQuestion;
extern const char* const kFeedbackCaption;
// The caption of the box that reports an error escaping the program.
extern const char* const kLeavenoteErrorCaption;

// Asks the question (Yes/No, question icon, on top) through the installed
// message-box backend and on Yes opens args[0] (empty without arguments)
// with OpenDocument. Errors of the opener are not caught here.
void AskForFeedback(const std::vector<std::string>& args);

// AskForFeedback with the program's standard error handling: an exception
// that escapes is shown in an error box. The exit code: 0, or 1 after an
// escaped exception.
int RunLeavenote(const std::vector<std::string>& args);

}  // namespace leavenote
