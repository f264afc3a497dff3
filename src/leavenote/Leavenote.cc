/*
 * Carries one run of the prompt from arguments to exit code. RunLeavenote turns unsuitable
 * arguments away before any box appears; otherwise AskForFeedback puts the question and hands the
 * address to the opener. Both boxes go through the platform's message-box backend, so main
 * installs one before calling in.
 */
#include "leavenote/Leavenote.h"

#include <cstdio>
#include <exception>

#include "crash/Exceptions.h"
#include "platform/MessageBox.h"
#include "opener/Opener.h"

namespace leavenote {

const char* const kFeedbackQuestion = "Would you fill out an uninstall feedback online form?";
const char* const kFeedbackCaption = "Uninstall";
const char* const kLeavenoteErrorCaption = "Leavenote";

const char* const kLeavenoteUsage =
    "Usage: leavenote ADDRESS\n"
    "Asks whether you would fill out the uninstall feedback form and, on Yes, opens ADDRESS\n"
    "(an http:, https: or file: address) in the browser.\n";

bool TakesArguments(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string& address = args[0];
  for (const char* scheme : {"http:", "https:", "file:"}) {
    const std::string prefix = scheme;
    // Strictly longer: a bare "http:" is refused, and address[i] below stays in range.
    if (address.size() <= prefix.size()) continue;
    bool same = true;
    for (size_t i = 0; i < prefix.size() && same; ++i) {
      char c = address[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == prefix[i];
    }
    if (same) return true;
  }
  return false;
}

int ShowUsage() {
  std::fputs(kLeavenoteUsage, stderr);
  return kLeavenoteUsageError;
}

void AskForFeedback(const std::vector<std::string>& args) {
  platform::Answer answer =
      platform::ShowMessageBox({kFeedbackQuestion, kFeedbackCaption, platform::Buttons::YesNo,
                                platform::Icon::Question, true});
  // Declining counts as success: RunLeavenote still returns 0.
  if (answer != platform::Answer::Yes) return;
  opener::OpenDocument(args.empty() ? std::string() : args[0]);
}

int RunLeavenote(const std::vector<std::string>& args) {
  if (!TakesArguments(args)) return ShowUsage();
  try {
    AskForFeedback(args);
  } catch (const std::exception& e) {
    // Outside the try block, so an exception from this box would leave RunLeavenote.
    platform::ShowMessageBox(
        {e.what(), kLeavenoteErrorCaption, platform::Buttons::Ok, platform::Icon::Error, false});
    return 1;
  }
  return 0;
}

}  // namespace leavenote
