// The leavenote program: the Qt application object for its one question box,
// then RunLeavenote.

#include <unistd.h>

#include <QApplication>
#include <QString>
#include <cstdio>
#include <memory>

#include "leavenote/Leavenote.h"
#include "platform/QtMessageBox.h"

namespace {

// What Qt said while it looked for a display, for the one-line report.
QString& StartupComplaint() {
  static QString complaint;
  return complaint;
}

// Qt ends the process with abort() when it finds no display to connect to.
// Leavenote has nothing to show without one, so it says so in one line and
// ends with 1 instead of dumping core.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) {
    if (StartupComplaint().isEmpty()) StartupComplaint() = message.trimmed();
    return;
  }
  QString reason = StartupComplaint().isEmpty() ? QStringLiteral("no display is available")
                                                : StartupComplaint();
  std::fprintf(stderr, "leavenote: cannot show the question: %s\n",
               reason.toLocal8Bit().constData());
  std::fflush(stderr);
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = LeavenoteArguments(argc, argv);

  // Qt sees only the program's name: every argument is Leavenote's, even one
  // that looks like a Qt option.
  static char programName[] = "leavenote";
  static char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : programName, nullptr};
  static int qtArgc = 1;
  QtMessageHandler previous = qInstallMessageHandler(StartupMessageHandler);
  auto app = std::make_unique<QApplication>(qtArgc, qtArgv);
  qInstallMessageHandler(previous);
  QApplication::setApplicationName(QStringLiteral("Leavenote"));

  platform::InstallQtMessageBox();
  return RunLeavenote(args);
}
