#include "leavenote/Leavenote.h"

#include <exception>

#include "crash/Exceptions.h"
#include "platform/MessageBox.h"
#include "opener/Opener.h"

namespace leavenote {

const char* const kFeedbackQuestion = "Would you fill out an uninstall feedback online form?";
const char* const kFeedbackCaption = "Uninstall";
const char* const kLeavenoteErrorCaption = "Leavenote";

void AskForFeedback(const std::vector<std::string>& args) {
  platform::Answer answer =
      platform::ShowMessageBox({kFeedbackQuestion, kFeedbackCaption, platform::Buttons::YesNo,
                                platform::Icon::Question, true});
  if (answer != platform::Answer::Yes) return;
  opener::OpenDocument(args.empty() ? std::string() : args[0]);
}

int RunLeavenote(const std::vector<std::string>& args) {
  try {
    AskForFeedback(args);
  } catch (const std::exception& e) {
    platform::ShowMessageBox(
        {e.what(), kLeavenoteErrorCaption, platform::Buttons::Ok, platform::Icon::Error, false});
    return 1;
  }
  return 0;
}

}  // namespace leavenote
