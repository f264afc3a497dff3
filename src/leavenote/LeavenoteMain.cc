// The leavenote program: the Qt application object for its one question box,
// then RunLeavenote.

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "crash/FatalReport.h"
#include "leavenote/Leavenote.h"
#include "platform/QtMessageBox.h"
#include "shell/Startup.h"

int main(int argc, char** argv) {
  // Started by a crashed run of this program: it reports that run's error.
  if (crash::IsCrashReporterCall(argc, argv)) return crash::RunCrashReporter(argc, argv);
  // What ends the program unexpectedly still leaves a report.
  crash::CrashLayers crashLayers;
  std::vector<std::string> args = shell::CommandLineArguments(argc, argv);
  // Wrong arguments are told on the terminal, display or not.
  if (!leavenote::TakesArguments(args)) return leavenote::ShowUsage();

  // Qt sees only the program's name: every argument is Leavenote's, even one
  // that looks like a Qt option.
  static char programName[] = "leavenote";
  static char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : programName, nullptr};
  static int qtArgc = 1;
  static const shell::DisplayNeed question = {"leavenote", "the question", ""};
  std::unique_ptr<QApplication> app = shell::StartApplication<QApplication>(question, qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("Leavenote"));

  platform::InstallQtMessageBox();
  return leavenote::RunLeavenote(args);
}
