// What the wizard decides, apart from any window: which page is shown, what
// is enabled and where the focus goes, the backup suggested for a page, the
// order and descriptions of the templates, the checks before Create, the
// lock itself and the result the Last Step shows. The Qt window (MainFrm)
// shows this state and passes the user's actions back; a window of another
// toolkit does the same with the same rules. Only plain C++ types here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wizard/Presets.h"  // kPresetPassword, kSourceHideTemplate

namespace wizard {


// Texts of the window (its string table).
inline constexpr const char* kNotSelected = "<not selected>";
inline constexpr const char* kStrongTemplate = "Strong Password";
inline constexpr const char* kPageFilter =
    "HTML File (*.html *.htm *.shtml);;Text File (*.txt);;Any File (*.*)";
inline constexpr const char* kNoPageMessage = "A page to lock is not selected";
inline constexpr const char* kNoBackupMessage = "Backup file is not selected";
inline constexpr const char* kNotCreatedMessage = "Locked page was not created";
extern const char* const kPageTexts[5];
extern const char* const kCopyrightNotice;
// Create with the source-hide template and another password than its preset.
extern const char* const kOpensForNobodyMessage;
// Step One, when the backup would be published with the page.
extern const char* const kBackupBesidePageWarning;
// The Last Step's line for a template that only obfuscates.
extern const char* const kObfuscationNote;

// The backup name suggested for the page file `name`: "_original" before its
// extension (the text from its last dot), or "_original.html" after a name
// without a dot.
std::string SuggestBackupName(const std::string& name);

// True for the source-hide template's name, in any letter case.
bool IsSourceHideTemplate(const std::string& name);

// True when a page locked with `templateName` and `password` would open for
// no visitor: the source-hide template decodes with its preset only.
bool OpensForNobody(const std::string& templateName, const std::string& password);

// The installed templates in the order the wizard offers them: "Strong
// Password", "Plain Password", "Midnight Password", "Source Hide" where
// installed, then every other name in byte order.
std::vector<std::string> OrderTemplates(std::vector<std::string> names);

// The names in TemplatesDir that the wizard lists (every entry but the
// hidden ones), in OrderTemplates' order.
std::vector<std::string> InstalledTemplates();

// One line that says what the template protects against, read from how it
// locks (its declared payload format) and its name.
std::string TemplateDescription(const std::string& name);

// The message for a page, manual or preview that no browser would open.
std::string NotOpenedMessage(const std::string& path);

// The controls of the window, named by what they do. Their order here is the
// tab order: the page's controls in reading order, then the button row.
enum class TControl {
  SourceBtn,
  DestBtn,
  RadioButtonPwd,
  PassEdit,
  PassEyeBtn,
  RadioButtonSrc,
  TemplatesComboBox,
  TempPreviewBtn,
  CrBtn,
  ShowBtn,
  HelpBtn,
  PrevBtn,
  NextBtn,
  ExitBtn,
};

// The caption of a control, with "&" before its Alt letter; the letters of
// one page and the button row do not clash. Empty for the eye, which shows
// a picture only.
const char* Caption(TControl control);

// The captions of the labels that are not controls, in both windows.
inline constexpr const char* kPageTitles[5] = {"Welcome to Sealdex", "Step One", "Step Two",
                                               "Step Three", "Last Step"};
inline constexpr const char* kPageLabelCaption = "Page to lock:";
inline constexpr const char* kBackupLabelCaption = "Backup page (Keep it to restore):";
inline constexpr const char* kPasswordLabelCaption = "Pass&word:";
inline constexpr const char* kTemplatesLabelCaption = "&Templates:";
// What a press of the eye beside the password does, its name and tooltip.
inline constexpr const char* kShowPasswordText = "Show password";
inline constexpr const char* kHidePasswordText = "Hide password";

// The button that Enter presses: the button the user put the focus on
// (`focused`, when `placedByPage` is false), else Next, which on the last
// page is disabled and then nothing is pressed. A button that holds the
// focus only because a page opened with it is not the user's choice: Enter
// pressed through the pages must not press Create.
TControl EnterPresses(TControl focused, bool placedByPage);
// True for the controls that are push buttons.
bool IsPushButton(TControl control);

enum class TProtection { Password, SourceHide };

// One line of the Last Step's result: a caption and its value; a path may be
// shortened in its middle to fit, the other lines wrap.
struct TResultLine {
  std::string caption;
  std::string value;
  bool isPath = false;
};

class TWizardLogic {
 public:
  // Starts on page 0 with nothing chosen, password protection, an empty
  // password and `templates` (installed names, any order) offered.
  explicit TWizardLogic(std::vector<std::string> templates);

  // Pages. Moving between them checks nothing; the checks come with Create.
  int32_t Page() const { return page_; }
  void ShowPage(int32_t page);  // clamped to 0..4
  void Next() { ShowPage(page_ + 1); }
  void Prev() { ShowPage(page_ - 1); }

  // Whether a control can be used now (visible controls of other pages
  // count as their page shows them).
  bool Enabled(TControl control) const;
  // The page a control is on, -1 for the button row.
  static int32_t PageOf(TControl control);
  // Where the focus goes when page `page` opens: its first control that
  // takes input, or Next, or where that is disabled the first enabled
  // control of the page, else Prev.
  TControl FocusOnOpen(int32_t page) const;

  // Step One. Choosing a page suggests a backup beside it.
  void ChoosePage(const std::string& path);
  void ChooseBackup(const std::string& path);
  const std::string& PagePath() const { return pagePath_; }
  const std::string& BackupPath() const { return backupPath_; }
  // A warning (not a refusal) while the backup lies in the page's folder,
  // where it would be published with the site; empty otherwise.
  std::string BackupWarning() const;

  // Step Two. The mode decides the template family: source hide selects the
  // source-hide template and its preset password; password protection takes
  // back the password typed for it (empty at first) and a password
  // template.
  TProtection Protection() const { return protection_; }
  void SetProtection(TProtection protection);
  const std::string& Password() const { return password_; }
  // The user typed: ignored in source-hide mode, where the field shows the
  // preset and cannot be changed.
  void SetPassword(const std::string& password);
  // The hint beside the password field (the first sentence of the warning)
  // and all of it, shown as the user types; empty when there is none.
  std::string PasswordHint() const;
  std::string PasswordHintInFull() const;

  // Step Three: the list as it is offered in the mode chosen, and the
  // selected item (-1: none).
  const std::vector<std::string>& TemplateList() const { return list_; }
  int32_t TemplateIndex() const { return selected_; }
  void SelectTemplate(int32_t index);
  std::string SelectedTemplate() const;
  std::string SelectedDescription() const;

  // The Last Step. Create checks the choices and locks the page; the lock's
  // own messages and the wizard's go through the message boxes. A choice
  // missing takes the wizard back to the page where it is made.
  void Create();
  // The result of the last successful lock, line by line; empty before.
  const std::vector<TResultLine>& Result() const { return result_; }
  // What Show opens: the page as the last lock left it.
  std::string ShowTarget() const;

  // Help, Preview and Show: the manual, the selected template's page and the
  // locked page in the browser; when no browser opens it, a message says
  // where the file is.
  void OpenManual() const;
  void OpenPreview() const;
  void OpenLockedPage() const;

 private:
  void FillList();
  void Changed();  // a choice changed: Create may run again

  int32_t page_ = 0;
  std::vector<std::string> installed_;
  // TemplateDescription of each of installed_, read once: the window asks
  // for it at every key typed.
  std::vector<std::string> descriptions_;
  std::vector<std::string> list_;
  int32_t selected_ = -1;
  std::string passwordTemplate_;  // the last password template selected
  std::string pagePath_, backupPath_;
  TProtection protection_ = TProtection::Password;
  std::string password_, typedPassword_;
  bool lockedSinceChange_ = false;
  bool showEnabled_ = false;
  std::string lockedPage_;
  std::vector<TResultLine> result_;
};

}  // namespace wizard
