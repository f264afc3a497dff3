// Passwords given in a file rather than on the command line, and the options
// that may stand before a command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shell {

// The passwords of a password file's text: one per line, lines ended by LF
// or CR LF, empty lines left out (each password is checked as a typed one
// is, by the command). False with a reason when there is none.
bool ParsePasswordFile(const std::string& text, std::vector<std::string>& passwords, std::string& error);

// What stands before a command: "--password-file FILE" ("-": standard
// input), "--old-password-file FILE" and "--remember-days N", in any order.
struct LeadingOptions {
  bool havePasswordFile = false;
  std::vector<std::string> passwords, oldPasswords;
  bool haveRememberDays = false;
  uint32_t rememberDays = 30;
  size_t consumed = 0;  // arguments taken
  bool misused = false;  // after a failure: the options were miswritten, not a file unreadable
};

// Takes the leading options off `args`; false with a message in `error` for
// an option without its value, a file that cannot be read or an N that is
// not a number of days.
bool TakeLeadingOptions(const std::vector<std::string>& args, LeadingOptions& options, std::string& error);

}  // namespace shell
