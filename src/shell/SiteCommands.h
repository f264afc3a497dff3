// The commands beside the one-page batch lock: the help text, the site lock,
// the unlock and the check of a locked page.
#pragma once

#include <string>
#include <vector>

#include "lock/SiteLock.h"

namespace shell {

// The text that follows the usage text under --help.
extern const char* const kMoreCommandsText;

// Runs `args` (the arguments after argument 0, empty ones dropped) when its
// first names one of these commands: sets `exitCode` and returns true. A
// command with the wrong number of arguments shows the help text on standard
// error and sets 2. False for every other form, which keeps its own road.
bool RunSiteCommand(const std::vector<std::string>& args, int& exitCode);

// The site lock's closing line: "N pages found: L locked, S skipped (locked
// already), F failed.", pages counted among pages, and the folders that
// could not be read (whose pages nobody could count) named apart.
std::string SiteLockSummary(const lock::SiteLockReport& report);

}  // namespace shell
