// The main routine of sealdex: the three roads of its command line.
#pragma once

namespace shell {

// The caption (the name and version) and text of the usage message.
extern const char* const kUsageCaption;
extern const char* const kUsageText;

// Shows the usage message and returns when the user has closed it.
void ShowUsage();

// Runs the program for the given arguments (argument 0 is the program's own
// path) and returns its exit code: the wizard without arguments, the usage
// text for a help switch (0) or, on standard error, for a wrong count or an
// unknown option (2), one lock for four arguments.
int RunSealdex(int argc, char** argv);

// The road without arguments: the wizard window, run until it is closed
// (shell/Application.cc). Returns the exit code.
int RunWizard(int& argc, char** argv);

}  // namespace shell
