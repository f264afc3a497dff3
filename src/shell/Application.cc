#include "shell/Application.h"

#include <cxxabi.h>

#include <cstdio>
#include <utility>

#include <QIcon>

#include "crash/ExceptionReport.h"
#include "crash/Exceptions.h"
#include "platform/QtMessageBox.h"
#include "shell/Main.h"
#include "shell/Startup.h"
#include "wizard/MainFrm.h"

// The program's pictures live in a static library, whose resource object the
// linker keeps only when something refers to it. Outside any namespace: the
// macro declares the resource's global start-up routine where it stands.
static void InitWizardResources() { Q_INIT_RESOURCE(Wizard); }

namespace shell {

static void InitProgramIcon(QApplication& app) {
  InitWizardResources();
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
    crash::Exception unknown("An exception of an unknown kind was raised");
    if (OnException)
      OnException(receiver, unknown);
    else
      std::fprintf(stderr, "sealdex: %s\n", unknown.what());
  }
  return false;
}

std::unique_ptr<TApplication> CreateApplication(int& argc, char** argv) {
  static const DisplayNeed wizard = {"sealdex", "the wizard", "run \"sealdex /?\" for the batch mode"};
  return StartApplication<TApplication>(wizard, argc, argv);
}

int RunWizard(int& argc, char** argv) {
  std::unique_ptr<TApplication> app = CreateApplication(argc, argv);
  // What a handler lets escape is logged and shown in the error dialog for
  // as long as the application object runs.
  crash::TAppExceptionHandler exceptionHandler;
  crash::InstallExceptionHandler(*app, exceptionHandler);
  platform::MessageBoxBackend console = platform::InstallQtMessageBox();
  int code;
  {
    wizard::TMainForm form;
    form.show();
    code = app->exec();
  }
  platform::SetMessageBoxBackend(std::move(console));
  app->OnException = nullptr;
  return code;
}

}  // namespace shell
