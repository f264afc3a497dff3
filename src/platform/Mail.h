// Handing a prepared mail to the user's mail program, which shows it for
// editing and sending: nothing is sent without the user.
#pragma once

#include <string>

namespace platform {

// Opens the user's mail program with a mail to `address` holding `subject`
// and `body`, through xdg-email started without a shell. True when xdg-email
// exited with 0 within kDesktopOpenGraceMs, or was still running then (it may
// run the mail program itself); false when it is missing or reported a
// failure.
bool ComposeMail(const std::string& address, const std::string& subject, const std::string& body);

}  // namespace platform
