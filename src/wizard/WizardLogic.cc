/*
 * Holds the wizard's state and rules apart from any toolkit: a window reads the state through the
 * getters and reports user actions through the setters. Setters that alter a choice end in
 * Changed(), which lets Create run again, while a successful Create sets that same flag to block a
 * second lock of the same page. The protection mode drives the rest: it filters the installed
 * templates into the offered list and swaps the typed password with the preset. Create checks the
 * page, the backup and the template with its password, in that order, then locks the file and
 * builds the result lines. Free functions supply template order, descriptions, captions and the
 * Enter rule, none of which need the wizard's state.
 */
#include "wizard/WizardLogic.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/Paths.h"
#include "lock/LockPage.h"
#include "lock/StrongPayload.h"
#include "lock/StrongUnlock.h"
#include "opener/Opener.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"

namespace wizard {

// Indexed by page number, 0 to 4. Adjacent literals join, so the comma after each text is what
// separates two pages. The preset password is spelled out in the third text and has to change
// together with kPresetPassword.
const char* const kPageTexts[5] = {
    "Orvane Sealdex is a classical program for password protect your HTML pages and hide of "
    "their source. This wizard will help you to create password protected pages in just a few "
    "clicks.",
    "Please select source page to lock and backup page (for any modifications in the future). "
    "Warning! The source page must not have an auto-start JavaScript code in it.",
    "Type a password for the page you want to lock up. The default password is \"bramble\". If "
    "you want to hide a page source, use default password.",
    "Select a template from the list of available templates. You can preview the selected "
    "template by clicking \"Preveiew\" button. If you want to hide a page source, select a "
    "special template.",
    "Wizard has enough information to protect your page. Click \"Create\" button to generate the "
    "password protected page. You can show the result by clicking \"Show\" button.\n\nPlease "
    "click once! Multiple protection may destroy your source file.",
};

const char* const kCopyrightNotice =
    "Copyright \xC2\xA9 2026 Orvane. All rights reserved.\n"
    "Keep the backup of every page you lock: it is your way back to the original.";

const char* const kOpensForNobodyMessage =
    "The \"Source Hide\" template opens a page with its preset password \"bramble\" only; locked "
    "with another password, the page would open for nobody.\nChoose password protection on Step "
    "Two for a password of your own.";

const char* const kBackupBesidePageWarning =
    "Warning: the backup lies in the page's folder and is published with the site. Keep it "
    "elsewhere.";

const char* const kObfuscationNote =
    "This template only obfuscates the page: it keeps casual visitors away, not a determined "
    "reader. Choose \"Strong Password\" to protect it.";

namespace {

// The templates whose place in the list is fixed: the one that protects
// first, the one that hides nothing last.
const char* const kKnownOrder[] = {kStrongTemplate, "Plain Password", "Midnight Password",
                                   kSourceHideTemplate};

constexpr int32_t kLastPage = 4;

// Folds ASCII letters only and ignores the locale, so the bytes of UTF-8 characters pass through
// unchanged.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The folder of `path`, resolved where it exists, so that two spellings of
// one folder compare equal.
std::string FolderOf(const std::string& path) {
  std::string folder = base::ExtractFilePath(path);
  // A bare file name has no folder part; it stands for the current directory, which RealPath can
  // then resolve.
  if (folder.empty()) folder = "./";
  std::string real = platform::RealPath(folder);
  // A folder that does not resolve is compared as it was spelled.
  return real.empty() ? folder : real;
}

}  // namespace

// Expects a name without its folder, since a dot in a folder name would otherwise be taken for the
// extension's. "index.html" gives "index_original.html", "a.b.html" gives "a.b_original.html" and
// "readme" gives "readme_original.html".
std::string SuggestBackupName(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + "_original.html";
  return name.substr(0, dot) + "_original" + name.substr(dot);
}

bool IsSourceHideTemplate(const std::string& name) { return Lower(name) == Lower(kSourceHideTemplate); }

// The template name matches in any letter case, but the password has to equal the preset exactly.
bool OpensForNobody(const std::string& templateName, const std::string& password) {
  return IsSourceHideTemplate(templateName) && password != kPresetPassword;
}

std::vector<std::string> OrderTemplates(std::vector<std::string> names) {
  // The rank is the position in kKnownOrder, 0 to 3. A name that is not found gets 4, so unknown
  // templates tie and the comparison below falls back to their names. The match is case-sensitive,
  // unlike IsSourceHideTemplate.
  auto rank = [](const std::string& name) {
    auto known = std::find(std::begin(kKnownOrder), std::end(kKnownOrder), name);
    return static_cast<size_t>(known - std::begin(kKnownOrder));
  };
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    size_t ra = rank(a), rb = rank(b);
    return ra != rb ? ra < rb : a < b;
  });
  return names;
}

std::vector<std::string> InstalledTemplates() {
  std::vector<std::string> names;
  std::vector<platform::DirEntry> entries;
  // When the folder cannot be listed the result is simply empty, and the wizard then offers no
  // template.
  if (platform::ListDirectory(base::TemplatesDir, entries))
    for (const platform::DirEntry& entry : entries)
      if (entry.name != "." && entry.name != ".." && !entry.isHidden) names.push_back(entry.name);
  return OrderTemplates(std::move(names));
}

std::string TemplateDescription(const std::string& name) {
  if (name.empty()) return std::string();
  // Tested before the payload format, so the source-hide template keeps its own description
  // whatever format it declares.
  if (IsSourceHideTemplate(name))
    return "Hides the page source from casual view; the page opens for everyone.";
  if (lock::TemplateUsesStrongFormat(name))
    return "Encrypts the page (AES-256, Argon2id): safe with a long password.";
  return "Obfuscation only: keeps casual visitors away, never a secret.";
}

std::string NotOpenedMessage(const std::string& path) {
  return "No browser could be started to open\n" + path + "\nOpen it in a browser yourself.";
}

// The button row is present on all pages and takes H, P, N and X, so no page control may use
// these. Letters may repeat across pages: S serves Select on page 1 and Show on page 4. On page 2
// the password label also takes W.
const char* Caption(TControl control) {
  switch (control) {
    case TControl::SourceBtn: return "&Select...";
    case TControl::DestBtn: return "S&elect...";
    case TControl::RadioButtonPwd: return "Page p&assword protection";
    case TControl::PassEdit: return "";
    case TControl::PassEyeBtn: return "";
    case TControl::RadioButtonSrc: return "Page s&ource hide (Warning: It's too easy to crack)";
    case TControl::TemplatesComboBox: return "";
    case TControl::TempPreviewBtn: return "Pre&view >>>";
    case TControl::CrBtn: return "&Create";
    case TControl::ShowBtn: return "&Show >>>";
    case TControl::HelpBtn: return "&Help >>>";
    case TControl::PrevBtn: return "&Prev";
    case TControl::NextBtn: return "&Next";
    case TControl::ExitBtn: return "E&xit";
  }
  return "";
}

// Lists the exceptions, so a control added to TControl counts as a push button until it is named
// here.
bool IsPushButton(TControl control) {
  switch (control) {
    case TControl::RadioButtonPwd:
    case TControl::PassEdit:
    case TControl::RadioButtonSrc:
    case TControl::TemplatesComboBox:
      return false;
    default:
      return true;
  }
}

TControl EnterPresses(TControl focused, bool placedByPage) {
  return IsPushButton(focused) && !placedByPage ? focused : TControl::NextBtn;
}

TWizardLogic::TWizardLogic(std::vector<std::string> templates)
    : installed_(OrderTemplates(std::move(templates))) {
  // Built in step with installed_, so the same index fits both vectors; SelectedDescription
  // depends on that.
  for (const std::string& name : installed_) descriptions_.push_back(TemplateDescription(name));
  FillList();
}

void TWizardLogic::FillList() {
  list_.clear();
  for (const std::string& name : installed_)
    if (IsSourceHideTemplate(name) == (protection_ == TProtection::SourceHide)) list_.push_back(name);
  // Stays -1 when the mode has no installed template, which also disables the template box in
  // password mode.
  selected_ = -1;
  if (list_.empty()) return;
  if (protection_ == TProtection::SourceHide) {
    selected_ = 0;
    return;
  }
  // The template chosen last for a password, else the first of the order:
  // the strong one where it is installed.
  auto last = std::find(list_.begin(), list_.end(), passwordTemplate_);
  selected_ = last != list_.end() ? static_cast<int32_t>(last - list_.begin()) : 0;
}

// Leaves result_ and showEnabled_ alone, so the last lock's result and the Show button survive a
// later change.
void TWizardLogic::Changed() { lockedSinceChange_ = false; }

// The clamp lets Next and Prev pass page_ + 1 or page_ - 1 unchecked: Next on page 4 asks for 5
// and stays on 4, Prev on page 0 asks for -1 and stays on 0.
void TWizardLogic::ShowPage(int32_t page) { page_ = std::clamp<int32_t>(page, 0, kLastPage); }

int32_t TWizardLogic::PageOf(TControl control) {
  switch (control) {
    case TControl::SourceBtn:
    case TControl::DestBtn:
      return 1;
    case TControl::RadioButtonPwd:
    case TControl::PassEdit:
    case TControl::PassEyeBtn:
    case TControl::RadioButtonSrc:
      return 2;
    case TControl::TemplatesComboBox:
    case TControl::TempPreviewBtn:
      return 3;
    case TControl::CrBtn:
    case TControl::ShowBtn:
      return 4;
    case TControl::HelpBtn:
    case TControl::PrevBtn:
    case TControl::NextBtn:
    case TControl::ExitBtn:
      break;
  }
  return -1;
}

bool TWizardLogic::Enabled(TControl control) const {
  const bool password = protection_ == TProtection::Password;
  switch (control) {
    case TControl::PrevBtn:
      return page_ > 0;
    case TControl::NextBtn:
      return page_ < kLastPage;
    case TControl::PassEdit:
    case TControl::PassEyeBtn:
      return password;
    case TControl::TemplatesComboBox:
      return password && !list_.empty();
    case TControl::CrBtn:
      return !lockedSinceChange_;
    case TControl::ShowBtn:
      return showEnabled_;
    default:
      return true;
  }
}

// Asks Enabled, so the focus follows the state: page 3 opens on Preview in source-hide mode, where
// the template box is disabled, and page 4 opens on Show right after a lock, when Create is
// disabled.
TControl TWizardLogic::FocusOnOpen(int32_t page) const {
  auto enabled = [this](TControl c) { return Enabled(c); };
  switch (page) {
    case 1:
      return TControl::SourceBtn;
    case 2:
      return protection_ == TProtection::Password ? TControl::PassEdit : TControl::RadioButtonSrc;
    case 3:
      return enabled(TControl::TemplatesComboBox) ? TControl::TemplatesComboBox : TControl::TempPreviewBtn;
    case 4:
      if (enabled(TControl::CrBtn)) return TControl::CrBtn;
      if (enabled(TControl::ShowBtn)) return TControl::ShowBtn;
      return TControl::PrevBtn;
    default:
      return TControl::NextBtn;
  }
}

void TWizardLogic::ChoosePage(const std::string& path) {
  pagePath_ = path;
  // Replaces a backup chosen earlier, so the backup has to be picked after the page.
  // "site/index.html" suggests "site/index_original.html".
  backupPath_ = base::ExtractFilePath(path) + SuggestBackupName(base::ExtractFileName(path));
  Changed();
}

void TWizardLogic::ChooseBackup(const std::string& path) {
  if (path == backupPath_) return;
  backupPath_ = path;
  Changed();
}

std::string TWizardLogic::BackupWarning() const {
  if (pagePath_.empty() || backupPath_.empty()) return std::string();
  // The suggestion made by ChoosePage lies beside the page, so the warning shows until another
  // folder is chosen.
  return FolderOf(pagePath_) == FolderOf(backupPath_) ? kBackupBesidePageWarning : std::string();
}

void TWizardLogic::SetProtection(TProtection protection) {
  // Needed for more than speed: a second switch to source hide would store the preset in
  // typedPassword_ and lose what the user typed.
  if (protection == protection_) return;
  if (protection == TProtection::SourceHide) {
    typedPassword_ = password_;
    password_ = kPresetPassword;
  } else {
    password_ = typedPassword_;
  }
  protection_ = protection;
  // Has to follow the assignment to protection_, which FillList reads to filter the list.
  FillList();
  Changed();
}

void TWizardLogic::SetPassword(const std::string& password) {
  // Setting the same text again is no change, so a window may report its field's content
  // repeatedly without enabling Create after a lock.
  if (protection_ != TProtection::Password || password == password_) return;
  password_ = password;
  Changed();
}

std::string TWizardLogic::PasswordHintInFull() const {
  if (protection_ != TProtection::Password || password_.empty() || !lock::IsWeakStrongPassword(password_))
    return std::string();
  return lock::kWeakStrongPasswordWarning;
}

std::string TWizardLogic::PasswordHint() const {
  std::string hint = PasswordHintInFull();
  size_t end = hint.find(". ");
  // end + 1 keeps the full stop and drops the space: "Short. Use more." gives "Short." A hint
  // without ". ", the empty one included, is returned whole.
  return end == std::string::npos ? hint : hint.substr(0, end + 1);
}

void TWizardLogic::SelectTemplate(int32_t index) {
  // -1 is accepted and clears the selection. The size is cast to a signed type because in an
  // unsigned comparison -1 would become a huge number.
  if (index < -1 || index >= static_cast<int32_t>(list_.size()) || index == selected_) return;
  selected_ = index;
  // Remembered in password mode only, so a visit to source hide does not disturb the template that
  // FillList restores afterwards.
  if (protection_ == TProtection::Password && index >= 0) passwordTemplate_ = list_[index];
  Changed();
}

std::string TWizardLogic::SelectedTemplate() const {
  return selected_ >= 0 ? list_[selected_] : std::string();
}

std::string TWizardLogic::SelectedDescription() const {
  // Looks up by name because list_ is a filtered copy with its own indexes: a source-hide template
  // third in installed_ has index 0 in list_.
  auto at = std::find(installed_.begin(), installed_.end(), SelectedTemplate());
  return at == installed_.end() ? std::string() : descriptions_[static_cast<size_t>(at - installed_.begin())];
}

void TWizardLogic::Create() {
  // A repeated click after a successful lock ends here, before the already locked page could be
  // locked again.
  if (lockedSinceChange_) return;
  if (pagePath_.empty()) {
    platform::ShowErrorMessage(kNoPageMessage);
    page_ = 1;
    return;
  }
  if (backupPath_.empty()) {
    platform::ShowErrorMessage(kNoBackupMessage);
    page_ = 1;
    return;
  }
  const std::string templateName = SelectedTemplate();
  // The mode keeps the two apart; should a window let them meet, the page
  // is still never locked for nobody.
  if (OpensForNobody(templateName, password_)) {
    platform::ShowErrorMessage(kOpensForNobodyMessage);
    page_ = 2;
    return;
  }
  // On failure lockedSinceChange_ stays false and the choices are kept, so Create can be tried
  // again.
  if (!lock::LockPageFile(templateName, backupPath_, pagePath_, password_)) {
    platform::ShowErrorMessage(kNotCreatedMessage);
    return;
  }
  // A text page now carries its locked name, which is what Step One shows
  // from here on: its old name names nothing.
  const std::string chosen = pagePath_;
  // Has to run after the lock and before pagePath_ is replaced, because it derives the name from
  // the old path and checks which file exists now.
  const std::string locked = ShowTarget();
  // Assigned directly, since ChoosePage would suggest a new backup path and enable Create again.
  pagePath_ = locked;
  lockedSinceChange_ = true;
  showEnabled_ = true;
  result_.clear();
  result_.push_back({"Locked page:", locked, true});
  result_.push_back({"Backup:", backupPath_, true});
  result_.push_back({"Template:", templateName, false});
  if (locked != chosen)
    result_.push_back({"Renamed:", base::ExtractFileName(chosen) + " is now " + base::ExtractFileName(locked), false});
  if (!lock::TemplateUsesStrongFormat(templateName)) result_.push_back({"", kObfuscationNote, false});
}

std::string TWizardLogic::ShowTarget() const {
  // A plain-text page chosen after the lock may carry its locked name by now.
  std::string page = lock::LockedPagePath(pagePath_);
  return platform::FileExists(page) ? page : pagePath_;
}

namespace {

// Receives the outcome of an attempt already made, as the opener call is evaluated as an argument.
// The path serves only for the message, so callers must build the same location that the opener
// uses.
void Opened(const std::string& path, bool opened) {
  if (!opened) platform::ShowErrorMessage(NotOpenedMessage(path));
}

}  // namespace

void TWizardLogic::OpenManual() const { Opened(base::AppDir + "Manual/index.html", opener::ShowManual()); }

void TWizardLogic::OpenPreview() const {
  const std::string name = SelectedTemplate();
  Opened(base::TemplatesDir + name + "/index.html", opener::PreviewTemplate(name));
}

void TWizardLogic::OpenLockedPage() const {
  // Resolved once, so the file opened and the file named in the message are the same.
  const std::string page = ShowTarget();
  Opened(page, opener::OpenDocument(page));
}

}  // namespace wizard
