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

// How the program is used, printed on standard error for arguments it does
// not take.
extern const char* const kLeavenoteUsage;
// The exit code then.
inline constexpr int kLeavenoteUsageError = 2;

// True when the first argument is an address the form may have: http:,
// https: or file: (in any letter case) followed by something. Anything else
// (no argument, an option such as --help, a bare word) would reach the
// browser as a file name of the current folder or as an empty tab.
bool TakesArguments(const std::vector<std::string>& args);
// Prints kLeavenoteUsage on standard error and returns kLeavenoteUsageError.
int ShowUsage();

// Asks the question (Yes/No, question icon, on top) through the installed
// message-box backend and on Yes opens args[0] (empty without arguments)
// with OpenDocument. Errors of the opener are not caught here.
void AskForFeedback(const std::vector<std::string>& args);

// AskForFeedback with the program's standard error handling: an exception
// that escapes is shown in an error box. The exit code: 0, or 1 after an
// escaped exception; for arguments it does not take, ShowUsage without a
// question.
int RunLeavenote(const std::vector<std::string>& args);

}  // namespace leavenote
