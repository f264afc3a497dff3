/*
 * Answers argument lists that start neither a site command nor a help text: one call prints the
 * version or a usage error, the other explains a failed lock by listing the installed templates.
 * The first returns false for four acceptable arguments, leaving the batch lock to its caller.
 */
#include "shell/CommandLine.h"

#include <cstdio>

#include "base/Paths.h"
#include "base/Version.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "shell/Main.h"
#include "wizard/WizardLogic.h"

namespace shell {

namespace {

// An option is an argument that begins with "-"; a template folder that
// happens to be named so is still a template.
bool IsUnknownOption(const std::string& arg) {
  // A lone "-" is no option, because the size must exceed 1.
  return arg.size() > 1 && arg[0] == '-' && !platform::DirectoryExists(base::TemplatesDir + arg);
}

}  // namespace

bool RunOtherArguments(const std::vector<std::string>& args, int& exitCode) {
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("%s\n", base::kVersionText);
    exitCode = 0;
    return true;
  }
  std::string problem;
  // The option test comes first, so a mistyped switch is named even when the count is wrong too.
  if (IsUnknownOption(args[0]))
    problem = "unknown option \"" + args[0] + "\"";
  else if (args.size() != 4)
    problem = std::to_string(args.size()) + (args.size() == 1 ? " argument" : " arguments") +
              "; a batch lock takes 4";
  if (problem.empty()) return false;
  std::fprintf(stderr, "sealdex: %s\n", problem.c_str());
  platform::ShowMessageBox(
      {kUsageText, kUsageCaption, platform::Buttons::Ok, platform::Icon::Error, false});
  exitCode = kUsageError;
  return true;
}

void ListTemplatesIfMissing(const std::string& templateName) {
  // A name with a slash is refused before the folder test, since "a/b" could otherwise match a
  // folder nested inside a template.
  if (!templateName.empty() && templateName.find('/') == std::string::npos &&
      platform::DirectoryExists(base::TemplatesDir + templateName))
    return;
  std::string names;
  for (const std::string& name : wizard::InstalledTemplates())
    names += (names.empty() ? "\"" : ", \"") + name + "\"";
  std::fprintf(stderr, "No template \"%s\" is installed in %s; installed: %s.\n", templateName.c_str(),
               base::TemplatesDir.c_str(), names.empty() ? "none" : names.c_str());
}

}  // namespace shell
