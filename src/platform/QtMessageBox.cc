/*
 * Maps a message box request onto a modal QMessageBox and the button pressed back onto an Answer.
 * Installing only registers the function; the check for a usable application object is made afresh
 * at each call.
 */
#include "platform/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace platform {

namespace {

QMessageBox::Icon ToQtIcon(Icon icon) {
  switch (icon) {
    case Icon::Information: return QMessageBox::Information;
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Error: return QMessageBox::Critical;
    case Icon::Question: return QMessageBox::Question;
    case Icon::None: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

Answer QtMessageBox(const MessageBoxRequest& request) {
  // The cast fails both when no application object exists and when it is a plain QCoreApplication,
  // under which no widget may be created.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return ConsoleMessageBox(request);

  QMessageBox box;
  box.setWindowTitle(QString::fromUtf8(request.caption));
  // Our texts hold file names and messages, never markup: a "<" in a name
  // must show as it is.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromUtf8(request.text));
  box.setIcon(ToQtIcon(request.icon));
  if (request.buttons == Buttons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(request.defaultNo ? QMessageBox::No : QMessageBox::Yes);
    // Escape and the window's close button count as No, even where Enter means Yes because
    // defaultNo is false.
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
  }
  if (request.topmost) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);

  int result = box.exec();
  // With a single button the result carries no choice, so it is not looked at.
  if (request.buttons == Buttons::Ok) return Answer::Ok;
  return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

MessageBoxBackend InstallQtMessageBox() { return SetMessageBoxBackend(QtMessageBox); }

}  // namespace platform
