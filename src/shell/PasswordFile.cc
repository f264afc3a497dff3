/*
 * Turns password files and the options before a command into a LeadingOptions for the command
 * code. TakeLeadingOptions walks the arguments in pairs and stops at the first that is no option
 * of its own; file values go through ReadPasswords to ParsePasswordFile.
 */
#include "shell/PasswordFile.h"

#include "lock/StrongPayload.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Terminal.h"

namespace shell {

bool ParsePasswordFile(const std::string& text, std::vector<std::string>& passwords, std::string& error) {
  // Clearing first means that a repeated option replaces the earlier file's passwords instead of
  // adding to them.
  passwords.clear();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Steps over the LF; for a last line without one this lands past the end and stops the loop.
    // "a\r\n\nb" gives "a" and "b".
    at = end + 1;
    if (line.empty()) continue;
    passwords.push_back(std::move(line));
    platform::WipeString(line);
  }
  if (passwords.empty()) {
    error = "The password file holds no password.";
    return false;
  }
  return true;
}

namespace {

bool ReadPasswords(const std::string& file, std::vector<std::string>& passwords, std::string& error) {
  std::string text;
  const bool read = file == "-" ? platform::ReadStandardInput(text) : platform::ReadWholeFile(file, text);
  if (!read) {
    error = platform::WithLastFileError("Cannot read the password file " + (file == "-" ? "(standard input)" : file));
    return false;
  }
  bool ok = ParsePasswordFile(text, passwords, error);
  // The raw text holds every password, so it is wiped whether or not parsing succeeded.
  platform::WipeString(text);
  if (!ok) error = (file == "-" ? "Standard input" : file) + std::string(": ") + error;
  return ok;
}

}  // namespace

bool TakeLeadingOptions(const std::vector<std::string>& args, LeadingOptions& options, std::string& error) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& option = args[i];
    if (option != "--password-file" && option != "--old-password-file" && option != "--remember-days") break;
    if (i + 1 >= args.size()) {
      error = option + " needs a value.";
      options.misused = true;
      return false;
    }
    const std::string& value = args[i + 1];
    if (option == "--remember-days") {
      // Five digits at most keep std::stoul from overflowing, and the digit test keeps it from
      // throwing or accepting a sign.
      const bool digits = !value.empty() && value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
      if (!digits || std::stoul(value) > lock::kMaxRememberDays) {
        error = "--remember-days takes a number of days from 0 (until Forget) to " +
                std::to_string(lock::kMaxRememberDays) + "; \"" + value + "\" is none.";
        options.misused = true;
        return false;
      }
      options.rememberDays = static_cast<uint32_t>(std::stoul(value));
      options.haveRememberDays = true;
    } else if (option == "--password-file") {
      if (!ReadPasswords(value, options.passwords, error)) return false;
      options.havePasswordFile = true;
    } else {
      if (!ReadPasswords(value, options.oldPasswords, error)) return false;
    }
    i += 2;
  }
  // Set on success only: the command starts at this index, which is 2 after one option with its
  // value.
  options.consumed = i;
  return true;
}

}  // namespace shell
