// The wizard window: five pages that lead the user through the choice of a
// page and its backup, the password, the template and the lock itself, with
// a fixed row of Help, Prev, Next and Exit under them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include "base/Version.h"  // kVersionText
#include "wizard/WizardLogic.h"

class QComboBox;
class QFontMetrics;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace wizard {

// A file dialog as the window keeps it between runs: the full path last
// chosen (the wizard's record of the page or the backup), the filter and the
// options. Execute shows it through the installed runner.
struct TFileDialog {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::string FileName;  // the bytes of the path, as the file system names it
  std::string Filter;    // Qt form: "Description (*.a *.b);;..."; the first is active
  QFileDialog::Options Options;
  QFileDialog::FileMode Mode = QFileDialog::ExistingFile;

  // Runs the dialog, starting from FileName. True and FileName set when the
  // user chose a file; false and nothing changed when the user cancelled.
  bool Execute(QWidget* parent);
};

// Shows a file dialog and, when the user chooses a file, stores its path in
// the dialog's FileName and returns true. Tests install one that answers
// for the user.
using FileDialogRunner = std::function<bool(TFileDialog& dialog, QWidget* parent)>;
// Installs `runner` (an empty one restores the desktop's dialogs) and returns
// the one it replaces.
FileDialogRunner SetFileDialogRunner(FileDialogRunner runner);
// The default runner: a QFileDialog with the dialog's filter, mode and options.
// Each filter reads as written; "*.*" in it matches every file, with or
// without a dot, and choosing it leaves the name typed as it is.
bool RunQtFileDialog(TFileDialog& dialog, QWidget* parent);

// The five-page wizard. Creating it builds the controls and runs FormCreate.
// What it decides lives in Logic; the controls show that state, and every
// handler passes the user's action to Logic and shows the state again.
class TMainForm : public QWidget {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* parent = nullptr);

  QWidget* Panel0;
  QFrame* Bevel;
  QPushButton* ExitBtn;
  QPushButton* HelpBtn;
  QPushButton* NextBtn;
  QPushButton* PrevBtn;
  QLabel* Image0;
  QLabel* Label0;
  QLabel* LabelText0;
  QWidget* Panel1;
  QLabel* Image1;
  QLabel* Label1;
  QLabel* LabelText1;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* SourceLabel;
  QLabel* DestLabel;
  QPushButton* SourceBtn;
  QPushButton* DestBtn;
  QWidget* Panel2;
  QLabel* Image2;
  QLabel* Label6;
  QLabel* LabelText2;
  QLabel* Label8;
  QLineEdit* PassEdit;
  // Under the password field: the warning for a short password, shown as
  // the user types.
  QLabel* WeakPassLabel;
  // Step One: the warning while the backup lies in the page's folder.
  QLabel* BackupWarnLabel;
  // Step Three: what the selected template protects against.
  QLabel* TemplateDescLabel;
  // Last Step: what the last lock did.
  QLabel* ResultLabel;
  QWidget* Panel3;
  QLabel* Image3;
  QLabel* Label9;
  QLabel* LabelText3;
  QLabel* Label11;
  QComboBox* TemplatesComboBox;
  QPushButton* TempPreviewBtn;
  QWidget* Panel4;
  QLabel* Image4;
  QLabel* Label12;
  QLabel* LabelText4;
  QPushButton* CrBtn;
  QPushButton* ShowBtn;
  TFileDialog OpenDialog;
  TFileDialog SaveDialog;
  QLabel* CopyLabel;
  QRadioButton* RadioButtonPwd;
  QRadioButton* RadioButtonSrc;
  // The eye beside the password: shows the typed password, or hides it
  // again. It comes right after the field when the user tabs.
  QToolButton* PassEyeBtn;

  // The wizard's decisions, which the window shows.
  TWizardLogic Logic{std::vector<std::string>()};

  // Shows Logic's state in the controls: the page, what is enabled, the
  // paths, the password, the list, the hints and the result.
  void Refresh();
  // The control that stands for `control`.
  QWidget* Widget(TControl control) const;
  // Fills the window and shows page 0.
  void FormCreate();
  // Closes the window, which ends the program.
  void ExitBtnClick();
  void HelpBtnClick();
  void PrevBtnClick();
  void NextBtnClick();
  // Chooses the page to lock and suggests a backup beside it.
  void SourceBtnClick();
  // Chooses the backup file.
  void DestBtnClick();
  void TempPreviewBtnClick();
  // Checks the choices and runs the lock.
  void CrBtnClick();
  // Opens the locked page in the browser.
  void ShowBtnClick();
  // Applies the protection mode chosen with the radio buttons.
  void RadioButtonPwdClick();
  void RadioButtonSrcClick();

 protected:
  // Enter presses the button the user put the focus on, or Next anywhere
  // else (nothing when Next is disabled); Escape does what Exit does.
  void keyPressEvent(QKeyEvent* event) override;
  // Tells the window manager, before the window is mapped, that its size is
  // fixed.
  void showEvent(QShowEvent* event) override;

 private:
  // Creates the controls at their places with their captions and initial
  // values, and binds the handlers.
  void LoadForm();
  // Shows page `page` (0 to 4) and puts the focus where Logic says a page
  // that opens has it.
  void ShowPage(int32_t page);
  // Puts the focus on `target` for the user, who did not choose it: Enter
  // on it still means Next.
  void PlaceFocus(QWidget* target);
  // Shows the page file's or the backup's path in `label`, shortened in its
  // middle to fit, and whole as the label's tooltip and accessible
  // description; "<not selected>" for an empty path.
  static void ShowFileName(QLabel* label, const std::string& path);
  // Shows the eye's picture and name for the password's state.
  void UpdatePassEye(bool shown);
  // Multiplies every position, size and font size of the window by `factor`.
  void ScaleBy(double factor);
  // While Refresh sets the controls, their signals are not the user's.
  bool Refreshing = false;
  // The button that ShowPage gave the focus to, while it still has it: the
  // user did not choose it, so Enter does not press it.
  QPointer<QWidget> PlacedFocus;
};

// `name` as it fits `width` pixels in `metrics`: whole when it fits, else
// shortened in its middle with "…". The end that tells files apart stays
// whole as long as it fits: the extension, with "_original" before it when
// the name has it. Characters are never split.
QString ElideFileName(const QString& name, const QFontMetrics& metrics, int width);

// `path` as it fits `width` pixels: whole when it fits, else its folder part
// shortened in the middle with "…" and the file name kept whole, so that
// pages of two folders still look different; where not even the name fits,
// the name alone as ElideFileName shortens it.
QString ElidePath(const QString& path, const QFontMetrics& metrics, int width);

}  // namespace wizard
