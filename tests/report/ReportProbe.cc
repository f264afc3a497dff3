// report_probe MODE: a Qt program with the crash layers and the exception
// handler installed as sealdex has them. An event handler of a running
// application raises for real, and a watcher answers the error dialog:
//   terminate  one raise; presses "Terminate the application"
//   continue   two raises; presses "Continue execution" each time, then the
//              program ends by itself with exit code 0
//   fault      a write through a null pointer in the handler; continues
//   foreign    a fault inside the C library, called from the handler: it
//              cannot be thrown, so the program ends through the fatal report
// It prints "raise line N" / "fault line N" (the source line of the raise) at
// start, "dialog" each time the dialog shows, and "went on" when the event
// loop runs again after the last report.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include "crash/ErrorDialog.h"
#include "crash/ExceptionReport.h"
#include "crash/Exceptions.h"
#include "crash/RaiseHook.h"
#include "platform/QtMessageBox.h"
#include "shell/Application.h"

int* volatile NullPointer = nullptr;

__attribute__((noipa)) void ProbeRaise() {
  throw ERegistryException("Invalid data type for ''");
}
constexpr int kRaiseLine = __LINE__ - 2;

__attribute__((noipa)) void ProbeSink() { NullPointer = nullptr; }

// It calls on after the fault, so that it keeps a frame of its own: the walk
// would not see the caller of a routine without one.
__attribute__((noipa, no_sanitize("undefined"))) void ProbeFault() {
  *NullPointer = 1;
  ProbeSink();
}
constexpr int kFaultLine = __LINE__ - 3;

// Called through a pointer the compiler cannot see through, so the fault
// happens inside the C library.
size_t (*volatile ForeignStrlen)(const char*) = std::strlen;

__attribute__((noipa)) void ProbeForeign() {
  std::printf("%zu\n", ForeignStrlen(nullptr));
}

// The object whose event handler lets the exception escape.
class ProbeRaiser : public QObject {
  Q_OBJECT

 public:
  explicit ProbeRaiser(const std::string& mode) : mode_(mode) {}
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    if (mode_ == "fault")
      ProbeFault();
    else if (mode_ == "foreign")
      ProbeForeign();
    else
      ProbeRaise();
    return true;
  }

 private:
  std::string mode_;
};

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "terminate" && mode != "continue" && mode != "fault" && mode != "foreign") {
    std::fprintf(stderr, "usage: report_probe terminate|continue|fault|foreign\n");
    return 2;
  }
  StartExceptionSupport();
  StartRaiseInterception();
  StartRaiseCapture();

  std::unique_ptr<TApplication> app = CreateApplication(argc, argv);
  TAppExceptionHandler handler;
  InstallExceptionHandler(*app, handler);
  platform::InstallQtMessageBox();

  bool fault = mode == "fault";
  std::printf("%s line %d\n", fault ? "fault" : "raise", fault ? kFaultLine : kRaiseLine);
  std::fflush(stdout);

  ProbeRaiser raiser(mode);
  int raises = mode == "continue" ? 2 : 1;
  for (int i = 0; i < raises; ++i) QCoreApplication::postEvent(&raiser, new QEvent(QEvent::User));

  int answered = 0;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<TErrorDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    std::printf("dialog\n");
    std::fflush(stdout);
    const char* button = mode == "terminate" ? "1003" : "1004";
    dialog->findChild<QPushButton*>(button)->click();
    if (++answered == raises) {
      QTimer::singleShot(0, [&] {
        std::printf("went on\n");
        std::fflush(stdout);
        app->exit(0);
      });
    }
  });
  watcher.start(20);
  // A probe that hangs is a failure, not a wait.
  QTimer::singleShot(10000, [&] { app->exit(3); });
  int code = app->exec();

  app->OnException = nullptr;
  StopRaiseCapture();
  StopRaiseInterception();
  StopExceptionSupport();
  return code;
}

#include "ReportProbe.moc"
