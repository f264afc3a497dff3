#include "shell/SiteCommands.h"

#include <string>

#include "lock/SiteLock.h"
#include "lock/Unlock.h"
#include "platform/MessageBox.h"
#include "platform/Terminal.h"
#include "shell/Main.h"

namespace shell {

const char* const kMoreCommandsText =
    "sealdex --help - Show this text;\n\n"
    "sealdex --site <Template Name> <Site Folder> <Backup Folder> <password> - Lock every HTML page "
    "of a site, with each backup at the same place under the backup folder;\n\n"
    "sealdex --unlock <Locked Page> <Output File> <password> - Write the original of a locked page to another "
    "file;\n\n"
    "sealdex --verify <Locked Page> <Original> <password> - Check that a locked page opens to exactly "
    "the original.";

namespace {

// Asked for, the help text is the program's output; shown for a command
// given the wrong number of arguments, it is an error and goes to standard
// error.
void ShowHelp(bool asked = true) {
  platform::ShowMessageBox({std::string(kUsageText) + "\n\n" + kMoreCommandsText, kUsageCaption,
                            platform::Buttons::Ok, asked ? platform::Icon::Information : platform::Icon::Error,
                            false});
}

// The exit code of a command that was given the wrong number of arguments,
// as the shell's own commands give it: a script that tests the result of
// `sealdex --verify page orig "$PW"` with $PW empty must not read success.
constexpr int kWrongArguments = 2;

// Draws "pages done of pages found" on the terminal, and nothing elsewhere.
class ProgressBar {
 public:
  ProgressBar() : shown_(platform::StandardErrorIsTerminal()) {}
  ~ProgressBar() {
    if (drawn_) platform::EndProgressLine();
  }
  void Update(size_t done, size_t found) {
    if (!shown_ || found == 0) return;
    constexpr size_t kWidth = 30;
    size_t filled = done * kWidth / found;
    std::string line = "Locking pages [" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
                       std::to_string(done) + " of " + std::to_string(found);
    platform::ShowProgressLine(line);
    drawn_ = true;
  }

 private:
  bool shown_;
  bool drawn_ = false;
};

int RunSiteLock(const std::string& templateName, const std::string& site, const std::string& backups,
                const std::string& password) {
  lock::SiteLockReport report;
  std::string error;
  bool ran;
  {
    ProgressBar bar;
    ran = lock::LockSite(templateName, site, backups, password, report, error,
                   [&bar](size_t done, size_t found) { bar.Update(done, found); });
  }
  if (!ran) {
    platform::ShowErrorMessage(error);
    return 1;
  }
  for (const lock::SiteLockFailure& failure : report.failures)
    platform::ShowErrorMessage(failure.page + ": " + failure.reason);
  // The summary goes with the failures to standard error: the standard
  // output stays free for nothing but the help text.
  platform::ShowMessageBox(
      {SiteLockSummary(report), "Sealdex", platform::Buttons::Ok, platform::Icon::None, false});
  return report.failures.empty() ? 0 : 1;
}

int RunVerify(const std::string& locked, const std::string& original, const std::string& password) {
  std::string error;
  if (!lock::VerifyLockedPage(locked, original, password, error)) {
    platform::ShowErrorMessage(error);
    return 1;
  }
  platform::ShowMessageBox({locked + " opens to exactly " + original + ".", "Sealdex", platform::Buttons::Ok,
                            platform::Icon::Information, false});
  return 0;
}

}  // namespace

std::string SiteLockSummary(const lock::SiteLockReport& report) {
  auto count = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string summary = count(report.found, "page", "pages") + " found: " + std::to_string(report.locked) +
                        " locked, " + std::to_string(report.skipped) + " skipped (locked already), " +
                        std::to_string(report.failures.size() - report.unreadableFolders) + " failed";
  if (report.unreadableFolders > 0)
    summary += "; " + count(report.unreadableFolders, "folder", "folders") + " could not be read";
  return summary + ".";
}

bool RunSiteCommand(const std::vector<std::string>& args, int& exitCode) {
  if (args.empty()) return false;
  const std::string& command = args[0];
  exitCode = 0;
  if (command == "--help") {
    ShowHelp();
  } else if (command == "--site" || command == "--unlock" || command == "--verify") {
    const size_t wanted = command == "--site" ? 5 : 4;
    if (args.size() != wanted) {
      ShowHelp(false);
      exitCode = kWrongArguments;
    } else if (command == "--site") {
      exitCode = RunSiteLock(args[1], args[2], args[3], args[4]);
    } else if (command == "--unlock") {
      exitCode = lock::UnlockPageFile(args[1], args[2], args[3]) ? 0 : 1;
    } else {
      exitCode = RunVerify(args[1], args[2], args[3]);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace shell
