// Starting other programs. A command line is never handed to a shell: it is
// split into words here and the program is started directly, so nothing in a
// path or an address can run as a command.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Splits `line` into words by the quoting rules of the POSIX shell, without
// expanding or running anything: blanks (space, tab, line feed) separate
// words; '...' keeps everything literally; inside "..." a backslash escapes
// only $ ` " \ and a line feed; elsewhere a backslash keeps the next
// character; a backslash before a line feed joins the lines. Operators and
// $(...) are plain text. False (and no words) on an unterminated quote.
bool SplitCommandLine(const std::string& line, std::vector<std::string>& words);

// `word` quoted so that SplitCommandLine gives it back as one word unchanged;
// the word itself when it needs no quotes.
std::string QuoteWord(const std::string& word);

// Starts argv[0] (looked up on PATH when it holds no "/") with the rest as
// its arguments, without a shell and without waiting for it. The child is
// reaped in the background when it ends, so it never stays a zombie. False
// when argv is empty or the program could not be started.
bool StartProgram(const std::vector<std::string>& argv);

// Runs a program to its end. Returns its exit code, or -1 when it could not
// be started or was ended by a signal. With `output`, its standard output is
// collected there; its standard error is left alone.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// What became of a program started by RunProgramFor.
enum class RunOutcome { NotStarted, Exited, StillRunning };

// Starts a program and waits at most `graceMs` milliseconds for it to end.
// Exited: `exitCode` holds its code (-1 when a signal ended it). StillRunning:
// it is left running and reaped in the background when it ends.
RunOutcome RunProgramFor(const std::vector<std::string>& argv, int graceMs, int& exitCode);

}  // namespace platform
