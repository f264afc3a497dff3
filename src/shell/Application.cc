#include "shell/Application.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <QIcon>

#include "crash/ExceptionReport.h"
#include "crash/Exceptions.h"
#include "platform/QtMessageBox.h"
#include "wizard/MainFrm.h"

// The program's pictures live in a static library, whose resource object the
// linker keeps only when something refers to it.
static void InitProgramIcon(QApplication& app) {
  Q_INIT_RESOURCE(Wizard);
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QString(":/wizard/sealdex-%1.png").arg(size));
  // Every window, message boxes included, shows the program's icon.
  app.setWindowIcon(icon);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("Sealdex");
  InitProgramIcon(*this);
  // Ties the windows to sealdex.desktop, so that the desktop shows the
  // program's name and icon on them.
  setDesktopFileName("sealdex");
}

TApplication* TApplication::Instance() { return dynamic_cast<TApplication*>(instance()); }

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must unwind to its end
  } catch (const std::exception& e) {
    if (OnException)
      OnException(receiver, e);
    else
      std::fprintf(stderr, "sealdex: %s\n", e.what());
  } catch (...) {
    Exception unknown("An exception of an unknown kind was raised");
    if (OnException)
      OnException(receiver, unknown);
    else
      std::fprintf(stderr, "sealdex: %s\n", unknown.what());
  }
  return false;
}

namespace {

// What Qt says while the application object is being created. Its warnings
// are held back until we know whether a display could be opened: without
// one, they would only repeat at length what our one line says.
std::vector<std::pair<QtMsgType, QString>>* g_heldMessages = nullptr;

void NoDisplayExit() {
  const char* display = std::getenv("DISPLAY");
  if (display && *display)
    std::fprintf(stderr,
                 "sealdex: cannot open the display \"%s\"; the wizard needs a graphical desktop "
                 "(run \"sealdex /?\" for the batch mode)\n",
                 display);
  else
    std::fprintf(stderr,
                 "sealdex: no display to show the wizard on (DISPLAY is not set); run "
                 "\"sealdex /?\" for the batch mode\n");
  std::fflush(stderr);
  // Qt has half built its application object and would abort on return;
  // nothing of ours needs tidying yet.
  ::_exit(1);
}

void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  (void)context;
  if (type == QtFatalMsg) NoDisplayExit();
  g_heldMessages->emplace_back(type, text);
}

}  // namespace

std::unique_ptr<TApplication> CreateApplication(int& argc, char** argv) {
  std::vector<std::pair<QtMsgType, QString>> held;
  g_heldMessages = &held;
  QtMessageHandler previous = qInstallMessageHandler(StartupMessageHandler);
  auto app = std::make_unique<TApplication>(argc, argv);
  qInstallMessageHandler(previous);
  g_heldMessages = nullptr;
  QMessageLogContext context;
  for (const auto& [type, text] : held) qt_message_output(type, context, text);
  return app;
}

int RunWizard(int& argc, char** argv) {
  std::unique_ptr<TApplication> app = CreateApplication(argc, argv);
  // What a handler lets escape is logged and shown in the error dialog for
  // as long as the application object runs.
  TAppExceptionHandler exceptionHandler;
  InstallExceptionHandler(*app, exceptionHandler);
  platform::MessageBoxBackend console = platform::InstallQtMessageBox();
  int code;
  {
    TMainForm form;
    form.show();
    code = app->exec();
  }
  platform::SetMessageBoxBackend(std::move(console));
  app->OnException = nullptr;
  return code;
}
