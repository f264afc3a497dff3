// The error dialog of the exception report ("Application error"): the
// fatal-error text beside the program's error icon, three buttons and the
// stack trace in a fixed-pitch box. Laid out in dialog units, converted to
// pixels for the dialog's own font.
//
// Threads: the user-interface thread only, as every widget.
#pragma once

#include <string>

#include <QDialog>
#include <QPixmap>

class QFont;

namespace crash {

// The controls, by the ids of the dialog's template; each control's
// objectName is its id ("1002").
enum ErrorDialogItem {
  kItemTrace = 1000,      // the stack-trace text
  kItemSend = 1002,       // "Send bugreport...", pressed by Enter
  kItemTerminate = 1003,  // "Terminate the application": ends the dialog with 1
  kItemContinue = 1004,   // "Continue execution": ends the dialog with 0
  kItemFatalText = 1010,  // the fatal-error text
  kItemIcon = 9000,       // the error icon, 48 x 48
};

// The dialog. Escape and the window manager's close do nothing: only the
// two buttons end it.
class TErrorDialog : public QDialog {
 public:
  TErrorDialog(QWidget* owner, const std::string& fatalErrorText, const std::string& stackTrace);

  // A command from control `id`: 1002 mails the report (the dialog stays),
  // 1003 ends the dialog with 1, 1004 with 0; any other does nothing.
  void Command(int id);
  // The cancel command (Escape, closing the window): ignored.
  void reject() override;

  // Converts dialog units to pixels for `font`, as the dialog does.
  static QRect DialogUnitsToPixels(const QFont& font, int x, int y, int width, int height);

 private:
  std::string fatalErrorText_;
  std::string stackTrace_;
};

// Runs the dialog modally over `owner` (may be null), centred on the screen.
// Returns 1 (terminate), 0 (continue) or -1 when it could not be shown or
// something raised through it.
int ShowErrorDialog(QWidget* owner, const std::string& fatalErrorText,
                    const std::string& stackTrace);

// Icon 9000: the program's error picture, 48 x 48 at `pixels` (48 for the
// base size), drawn rather than loaded so it is never missing.
QPixmap ErrorIconPicture(int pixels, qreal devicePixelRatio);

}  // namespace crash
