// The answers of sealdex's command line beside its three roads: the version,
// and the usage as an error for what takes no road, so that a script never
// reads a mistyped command as success.
#pragma once

#include <string>
#include <vector>

namespace shell {

// The exit code of a command line that names no command: a wrong number of
// arguments or an unknown option, as the shell's own commands give it.
inline constexpr int kUsageError = 2;

// Answers `args` (non-empty, not a help switch, not a command of
// RunSiteCommand) when they take none of the roads: "--version" prints the
// name and version (exit code 0); an unknown option or a count other than
// four prints what is wrong and the usage on standard error (kUsageError).
// False, touching nothing, for four arguments that make a batch lock.
bool RunOtherArguments(const std::vector<std::string>& args, int& exitCode);

// After a failed batch lock: when `templateName` names no installed
// template, says so on standard error with the names that are installed.
void ListTemplatesIfMissing(const std::string& templateName);

}  // namespace shell
