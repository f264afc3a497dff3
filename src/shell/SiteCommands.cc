/*
 * Runs the commands for whole sites, unlocking, verifying and relocking, and the batch lock when
 * options stand before it. RunSiteCommand takes the options off, checks the argument count,
 * gathers the passwords and calls one Run function, whose result becomes the exit code. Locking
 * commands check their passwords before anything is written. For the strong format, keys are made
 * first and put in force by a StrongSiteScope, which must outlive the lock call.
 */
#include "shell/SiteCommands.h"

#include <cstdio>
#include <memory>
#include <string>

#include "lock/LockPage.h"
#include "lock/SiteLock.h"
#include "lock/StrongPayload.h"
#include "lock/StrongSiteLock.h"
#include "lock/StrongUnlock.h"
#include "lock/Unlock.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Terminal.h"
#include "shell/Main.h"
#include "shell/PasswordFile.h"

namespace shell {

const char* const kMoreCommandsText =
    "sealdex --help - Show this text;\n\n"
    "sealdex --site <Template Name> <Site Folder> <Backup Folder> <password> - Lock every HTML page "
    "of a site, with each backup at the same place under the backup folder;\n\n"
    "sealdex --unlock <Locked Page> <Output File> <password> - Write the original of a locked page to another "
    "file;\n\n"
    "sealdex --verify <Locked Page> <Original> <password> - Check that a locked page opens to exactly "
    "the original;\n\n"
    "sealdex --relock <Template Name> <Site Folder> <Backup Folder> <password> - Seal every locked page of a "
    "site again from its backup, with new keys, for the password(s) given: any other no longer opens them.\n\n"
    "Options, before any of these commands and before the Batch Mode's template name:\n"
    "--password-file FILE - Read the passwords from FILE (\"-\": standard input), one a line, and leave out "
    "the <password> argument; the Strong Password template takes up to 64, any of which opens the page;\n"
    "--old-password-file FILE - For --relock: passwords that opened the pages before, when the new ones do not;\n"
    "--remember-days N - How long a browser may remember a Strong Password site's key when asked to "
    "(0: until Forget; default 30).";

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
  // Ends the progress line only if one was drawn, so that later messages start on a line of their
  // own.
  ~ProgressBar() {
    if (drawn_) platform::EndProgressLine();
  }
  void Update(size_t done, size_t found) {
    // An empty site would divide by zero below.
    if (!shown_ || found == 0) return;
    constexpr size_t kWidth = 30;
    // Whole-number division rounds down: 7 of 20 pages fill 7 * 30 / 20 = 10 of the 30 places.
    // `done` must not exceed `found`, or the count of dots below would wrap around.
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

// The passwords of a command that locks with `templateName`: the Strong
// Password template takes up to 64, the others one; a short one is warned
// about. False (the message shown) when they cannot be taken.
bool CheckLockPasswords(const std::string& templateName, const std::vector<std::string>& passwords) {
  const bool strong = lock::TemplateUsesStrongFormat(templateName);
  // Checked before the upper limit, so a template of another format gets the message that fits it
  // rather than one about the maximum.
  if (!strong && passwords.size() > 1) {
    platform::ShowErrorMessage("Template \"" + templateName + "\" takes one password; " +
                               std::to_string(passwords.size()) +
                               " were given. Only the Strong Password template takes several.");
    return false;
  }
  if (passwords.size() > lock::kMaxStrongPasswords) {
    platform::ShowErrorMessage("A page takes at most " + std::to_string(lock::kMaxStrongPasswords) + " passwords; " +
                               std::to_string(passwords.size()) + " were given.");
    return false;
  }
  for (const std::string& password : passwords) {
    // An empty result means that the password is acceptable. The first problem refuses the whole
    // list, so no page is locked with only part of the passwords.
    if (std::string problem = lock::PasswordProblem(password); !problem.empty()) {
      platform::ShowErrorMessage(problem);
      return false;
    }
  }
  if (strong)
    for (const std::string& password : passwords)
      if (lock::IsWeakStrongPassword(password)) {
        // One warning is enough however many of the passwords are short; it does not stop the
        // lock.
        std::fprintf(stderr, "%s\n", lock::kWeakStrongPasswordWarning);
        break;
      }
  return true;
}

// Turns the outcome of a site run into messages and an exit code. When the run could not take
// place, `error` is shown and the report is ignored. Otherwise a single failure gives 1, even if
// the other pages were locked.
int ShowSiteReport(bool ran, const std::string& error, const lock::SiteLockReport& report) {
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

int RunSiteLock(const std::string& templateName, const std::string& site, const std::string& backups,
                const std::vector<std::string>& passwords, uint32_t rememberDays) {
  if (!CheckLockPasswords(templateName, passwords)) return 1;
  lock::SiteLockReport report;
  std::string error;
  bool ran;
  {
    // One set of keys for the whole run: the site's pages share them.
    std::unique_ptr<lock::StrongSite> keys;
    // Declared after `keys` so that it is destroyed first: the scope was built on the keys and
    // must not outlive them.
    std::unique_ptr<lock::StrongSiteScope> scope;
    // Without the site folder no keys are prepared, and LockSite is called all the same to give
    // the result.
    if (lock::TemplateUsesStrongFormat(templateName) && platform::DirectoryExists(site)) {
      keys = std::make_unique<lock::StrongSite>();
      if (!lock::PrepareStrongSite(site, passwords, rememberDays, *keys, error)) {
        platform::ShowErrorMessage(error);
        return 1;
      }
      scope = std::make_unique<lock::StrongSiteScope>(*keys);
    }
    // The bar lives in this inner block so that its destructor ends the progress line before the
    // report is shown.
    ProgressBar bar;
    // front() relies on a list that is never empty: it holds the password argument or the lines of
    // a file that parsed. The strong format's further passwords went into `keys` above.
    ran = lock::LockSite(templateName, site, backups, passwords.front(), report, error,
                   [&bar](size_t done, size_t found) { bar.Update(done, found); });
  }
  return ShowSiteReport(ran, error, report);
}

// Unlike RunSiteLock, this sets up no keys or scope of its own: RelockSite receives both password
// lists and the remember days.
int RunRelock(const std::string& templateName, const std::string& site, const std::string& backups,
              const std::vector<std::string>& passwords, const std::vector<std::string>& oldPasswords,
              uint32_t rememberDays) {
  if (!CheckLockPasswords(templateName, passwords)) return 1;
  lock::SiteLockReport report;
  std::string error;
  bool ran;
  {
    ProgressBar bar;
    ran = lock::RelockSite(templateName, site, backups, passwords, oldPasswords, rememberDays, report, error,
                           [&bar](size_t done, size_t found) { bar.Update(done, found); });
  }
  return ShowSiteReport(ran, error, report);
}

// The one-page lock with its passwords from a file or its options.
int RunPageLock(const std::string& templateName, const std::string& page, const std::string& backup,
                const std::vector<std::string>& passwords, uint32_t rememberDays) {
  if (!CheckLockPasswords(templateName, passwords)) return 1;
  std::unique_ptr<lock::StrongSite> keys;
  std::unique_ptr<lock::StrongSiteScope> scope;
  if (lock::TemplateUsesStrongFormat(templateName)) {
    keys = std::make_unique<lock::StrongSite>();
    std::string error;
    // A single page has no site folder to prepare from, so the keys are made from the passwords
    // alone.
    if (!lock::MakeStrongSite(passwords, rememberDays, *keys, error)) {
      platform::ShowErrorMessage(error);
      return 1;
    }
    scope = std::make_unique<lock::StrongSiteScope>(*keys);
  }
  // LockPageFile takes the backup before the page, the reverse of this function's own order;
  // swapping them would lock the wrong file.
  if (!lock::LockPageFile(templateName, backup, page, passwords.front())) {
    platform::ShowErrorMessage("Locked page was not created");
    return 1;
  }
  return 0;
}

// Of several passwords for --unlock and --verify, the one that opens the
// page, found with one derivation each; its key is kept for the command in
// `site`. A page of another format takes one password only.
bool ChooseOpeningPassword(const std::string& locked, const std::vector<std::string>& passwords,
                           lock::StrongSite& site, std::string& chosen) {
  // A single password is taken untried and `site` stays as it was; the command itself then finds
  // out whether it opens the page.
  if (passwords.size() == 1) {
    chosen = passwords.front();
    return true;
  }
  std::string payload;
  // The tests run left to right: the payload must be readable and look like the strong format
  // before its eleven characters from index 1 are compared.
  if (!lock::ReadPayloadText(locked, payload) || !lock::LooksLikeStrongPayload(payload) ||
      payload.compare(1, 11, "c3Ryb25nLTI") != 0) {
    platform::ShowErrorMessage(locked + " is not a page of the Strong Password template's second version, "
                               "which alone takes several passwords; give one password.");
    return false;
  }
  // Tried in the order given, and the first that opens the page wins, so putting the likeliest
  // first saves derivations.
  for (const std::string& password : passwords) {
    if (lock::JoinStrongSite(payload, {password}, lock::kDefaultRememberDays, site)) {
      chosen = password;
      return true;
    }
  }
  platform::ShowErrorMessage("None of the " + std::to_string(passwords.size()) + " passwords opens " + locked + ".");
  return false;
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
  // `failures` counts unreadable folders as well as pages, so they are subtracted here and named
  // apart. With 12 found, 9 locked, 2 skipped and 2 failures of which 1 is a folder, the text ends
  // "1 failed; 1 folder could not be read."
  std::string summary = count(report.found, "page", "pages") + " found: " + std::to_string(report.locked) +
                        " locked, " + std::to_string(report.skipped) + " skipped (locked already), " +
                        std::to_string(report.failures.size() - report.unreadableFolders) + " failed";
  if (report.unreadableFolders > 0)
    summary += "; " + count(report.unreadableFolders, "folder", "folders") + " could not be read";
  return summary + ".";
}

// True means that the command line was answered and `exitCode` is the program's result, even after
// an error. False passes the arguments on to the caller's other forms; `exitCode` may have been
// set to 0 by then and means nothing.
bool RunSiteCommand(const std::vector<std::string>& allArgs, int& exitCode) {
  if (allArgs.empty()) return false;
  exitCode = 0;
  LeadingOptions options;
  std::string optionError;
  if (!TakeLeadingOptions(allArgs, options, optionError)) {
    platform::ShowErrorMessage(optionError);
    // Miswritten options give 2, like a wrong argument count; a password file that could not be
    // used gives 1.
    exitCode = options.misused ? kWrongArguments : 1;
    return true;
  }
  const std::vector<std::string> args(allArgs.begin() + static_cast<long>(options.consumed), allArgs.end());
  const bool withOptions = options.consumed > 0;
  const size_t passwordArgs = options.havePasswordFile ? 0 : 1;
  const std::string command = args.empty() ? std::string() : args[0];
  const bool known = command == "--site" || command == "--unlock" || command == "--verify" || command == "--relock";
  if (command == "--help" && !withOptions) {
    ShowHelp();
    return true;
  }
  // After options an unknown first word is not passed on: it is taken as the template name of a
  // batch lock.
  if (!known && !withOptions) return false;

  // The command's own arguments, then its password unless a file gave them.
  const size_t own = command == "--site" || command == "--relock" ? 4 : known ? 3 : 3;
  // "--site" needs 4 + 1 = 5 arguments, or 4 with a password file; the other forms need 4 or 3. A
  // word beginning with "-" that is no command is refused here rather than taken as a template
  // name.
  if (args.size() != own + passwordArgs || (!known && !command.empty() && command[0] == '-' && command != "-")) {
    ShowHelp(false);
    exitCode = kWrongArguments;
    return true;
  }
  // back() is the password because the count was checked just above; before that check it could be
  // a path, or the list could be empty.
  std::vector<std::string> passwords = options.havePasswordFile ? options.passwords
                                                                : std::vector<std::string>{args.back()};
  const uint32_t days = options.rememberDays;
  if (command == "--site") {
    exitCode = RunSiteLock(args[1], args[2], args[3], passwords, days);
  } else if (command == "--relock") {
    exitCode = RunRelock(args[1], args[2], args[3], passwords, options.oldPasswords, days);
  } else if (command == "--unlock" || command == "--verify") {
    lock::StrongSite site;
    std::string password;
    if (!ChooseOpeningPassword(args[1], passwords, site, password)) {
      exitCode = 1;
    } else {
      // Stays in force until the command has finished, so the key that ChooseOpeningPassword kept
      // in `site` can serve it.
      lock::StrongSiteScope scope(site, false);
      exitCode = command == "--unlock" ? (lock::UnlockPageFile(args[1], args[2], password) ? 0 : 1)
                                       : RunVerify(args[1], args[2], password);
    }
  } else {
    // The Batch Mode: template, page, backup.
    exitCode = RunPageLock(args[0], args[1], args[2], passwords, days);
  }
  // `passwords` is a copy of the options' list, so wiping one would leave the other in memory.
  for (auto* list : {&passwords, &options.passwords, &options.oldPasswords})
    for (std::string& password : *list) platform::WipeString(password);
  return true;
}

}  // namespace shell
