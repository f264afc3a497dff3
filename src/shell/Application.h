// The application object of the wizard: Qt's application with the program's
// title and icon, and a net under every event handler that passes what a
// handler lets escape to the installed exception handler.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include <QApplication>

namespace shell {

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);

  // The running application object, or null before it exists.
  static TApplication* Instance();

  // Delivers `event` to `receiver`. An exception that the handler lets
  // escape goes to OnException (or, with none installed, its message to
  // standard error), and the program goes on with the next event.
  bool notify(QObject* receiver, QEvent* event) override;

  // Receives the object whose event raised the exception, and the exception.
  // An exception that is no std::exception arrives as an Exception.
  std::function<void(QObject* sender, const std::exception& e)> OnException;
};

// Creates the application object. When no display can be opened, prints one
// line that says so on standard error and ends the program with exit code 1
// rather than letting Qt abort it.
std::unique_ptr<TApplication> CreateApplication(int& argc, char** argv);

// RunWizard (shell/Main.h), the road without arguments, creates the
// application object, shows the wizard window with the message boxes in Qt's
// form, and runs until the window is closed (exit code 1 when no display can
// be opened).

}  // namespace shell
