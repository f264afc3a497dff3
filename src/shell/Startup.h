// What both programs, sealdex and leavenote, do first: take their arguments
// from the command line, and create their Qt application object so that a
// missing display ends the program with one line instead of Qt's abort.
// Nothing here pulls in the lock, the wizard or the crash reporter.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace shell {

// The arguments after argument 0 with the empty ones dropped, as the
// command-line splitting rule drops an empty pair of double quotes.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// What a program says when it has no display: its name, what it would have
// shown, and a hint for the way on without one (empty when there is none).
struct DisplayNeed {
  const char* program;
  const char* shows;
  const char* hint;
};

// The one line (without its line end) for a program that found no display;
// `display` is the value of DISPLAY, empty when it is not set.
std::string NoDisplayMessage(const DisplayNeed& need, const std::string& display);

// While it lives, Qt's messages are held back. A fatal one, which Qt gives
// when it cannot open a display, prints NoDisplayMessage on standard error
// and ends the program with exit code 1 at once: Qt's half-built application
// object would abort on a normal return, and nothing of ours needs tidying
// yet. When it goes, the held messages are passed on to Qt's handler.
class NoDisplayWatch {
 public:
  explicit NoDisplayWatch(const DisplayNeed& need);
  ~NoDisplayWatch();
  NoDisplayWatch(const NoDisplayWatch&) = delete;
  NoDisplayWatch& operator=(const NoDisplayWatch&) = delete;
};

// The one start-up of both programs: creates the application object
// App(argc, argv) (a QApplication or a subclass) under a NoDisplayWatch.
template <class App>
std::unique_ptr<App> StartApplication(const DisplayNeed& need, int& argc, char** argv) {
  NoDisplayWatch watch(need);
  return std::make_unique<App>(argc, argv);
}

}  // namespace shell
