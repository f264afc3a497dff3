#include "shell/Main.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/Paths.h"
#include "base/Version.h"
#include "lock/LockPage.h"
#include "lock/StrongPayload.h"
#include "lock/StrongUnlock.h"
#include "platform/MessageBox.h"
#include "platform/Session.h"
#include "shell/CommandLine.h"
#include "shell/Startup.h"
#include "shell/SiteCommands.h"
#include "wizard/WizardLogic.h"  // kNotCreatedMessage, kPresetPassword

namespace shell {

const char* const kUsageCaption = base::kVersionText;
const char* const kUsageText =
    "Use these parameters:\n\nsealdex /? - Show this dialog;\n\nsealdex - Run this program in GUI mode;"
    "\n\nsealdex <Template Name> <File to Lock> <Backup File Name> <password> - Run this program in a "
    "Batch Mode.";

void ShowUsage() {
  platform::ShowMessageBox({kUsageText, kUsageCaption, platform::Buttons::Ok,
                            platform::Icon::Information, false});
}

namespace {

bool IsHelpSwitch(const std::string& arg) { return arg == "/?" || arg == "-?" || arg == "?"; }

}  // namespace

int RunSealdex(int argc, char** argv) {
  base::InitPaths();
  std::vector<std::string> args = CommandLineArguments(argc, argv);
  // Every form that takes a password takes it last: once it is read, other
  // users of the machine no longer see it in the process list.
  if (args.size() >= 4) {
    for (int i = argc - 1; i > 0; --i) {
      if (argv[i] && argv[i][0] != '\0') {
        platform::ForgetArgument(argv[i]);
        break;
      }
    }
  }

  if (args.empty()) return RunWizard(argc, argv);
  if (int code; RunSiteCommand(args, code)) return code;
  if (IsHelpSwitch(args[0])) {
    ShowUsage();
    return 0;
  }
  if (int code; RunOtherArguments(args, code)) return code;
  // Template name, backup file, page, password: the page is the second
  // argument and the backup the third. A short password with the strong
  // template is the user's choice to make, but not an unwitting one.
  if (lock::TemplateUsesStrongFormat(args[0]) && lock::IsWeakStrongPassword(args[3]))
    std::fprintf(stderr, "%s\n", lock::kWeakStrongPasswordWarning);
  // Source hiding opens the page with the preset password by itself; the
  // wizard sets it, a command line may not have.
  if (args[0] == wizard::kSourceHideTemplate && args[3] != wizard::kPresetPassword)
    std::fprintf(stderr,
                 "Warning: the \"%s\" template opens a page with its preset password \"%s\" only; "
                 "locked with another password, the page opens for nobody.\n",
                 wizard::kSourceHideTemplate, wizard::kPresetPassword);
  if (!lock::LockPageFile(args[0], args[2], args[1], args[3])) {
    platform::ShowErrorMessage(wizard::kNotCreatedMessage);
    ListTemplatesIfMissing(args[0]);
    return 1;
  }
  return 0;
}

}  // namespace shell
