// The terminal behind standard error, for progress that is only worth
// drawing when a person watches it.
#pragma once

#include <string>

namespace platform {

// True when standard error is a terminal.
bool StandardErrorIsTerminal();
// Redraws the one progress line on standard error in place.
void ShowProgressLine(const std::string& line);
// Clears the progress line, so that what follows starts on a clean line.
void EndProgressLine();
// Reads standard input to its end into `bytes`; false on a read error.
bool ReadStandardInput(std::string& bytes);

}  // namespace platform
