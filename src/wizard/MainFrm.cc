#include "wizard/MainFrm.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QToolButton>

#include "lock/LockPage.h"
#include "lock/StrongPayload.h"
#include "lock/StrongUnlock.h"
#include "platform/Files.h"
#include "platform/Jpeg.h"
#include "platform/MessageBox.h"
#include "platform/WindowHints.h"
#include "opener/Opener.h"
#include "base/Paths.h"

namespace wizard {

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

namespace {

// The window is laid out in pixels at 96 dots per inch.
constexpr int kClientWidth = 485;
constexpr int kClientHeight = 291;
constexpr int kPageHeight = 249;
constexpr int kBaseDpi = 96;

// Font sizes in pixels. The window's font is an 8-point face whose text is
// 13 pixels high; where the face is missing, an Arial-metric face at 11
// pixels keeps every caption inside the width the layout gives it.
constexpr int kFormFontPixels = 11;
constexpr int kNoticeFontPixels = 12;
constexpr int kTitleFontPixels = 23;

const QStringList kFormFamilies = {"MS Sans Serif", "Liberation Sans", "Arial", "DejaVu Sans"};
const QStringList kTitleFamilies = {"Arial Black", "Liberation Sans", "Arial", "DejaVu Sans"};

FileDialogRunner& Runner() {
  static FileDialogRunner runner;
  return runner;
}

QString FromBytes(const std::string& bytes) {
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string ToBytes(const QString& text) { return QFile::encodeName(text).toStdString(); }

QFont MakeFont(const QStringList& families, int pixels, bool bold) {
  QFont font;
  font.setFamilies(families);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// The thin sunken line along the top edge of the bevel, between the pages
// and the buttons.
class TBevelLine : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(0, 0, width() - 1, 0);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(0, 1, width() - 1, 1);
  }
};

QLabel* MakeLabel(QWidget* parent, const QString& text, QRect geometry, bool wordWrap = false) {
  auto* label = new QLabel(parent);
  // Captions are file names and the system's texts: "<not selected>" or a
  // page called "<b>.html" must show as written, not as markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(wordWrap);
  label->setGeometry(geometry);
  // A one-line label grows to the width of its caption, as the designed
  // caption did in the face it was designed for.
  if (!wordWrap)
    label->resize(std::max(geometry.width(), label->sizeHint().width()), geometry.height());
  return label;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, QRect geometry,
                        const char* picture) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(geometry);
  button->setIcon(QIcon(QString(":/wizard/%1.png").arg(picture)));
  button->setIconSize(QSize(16, 16));
  return button;
}

QLabel* MakeImage(QWidget* page, int number) {
  auto* image = new QLabel(page);
  image->setGeometry(8, 8, 153, 237);
  image->setScaledContents(true);
  QFile file(QString(":/wizard/page%1.jpg").arg(number));
  if (file.open(QIODevice::ReadOnly)) {
    QByteArray bytes = file.readAll();
    QImage picture = platform::DecodeJpeg(bytes.constData(), static_cast<size_t>(bytes.size()));
    if (!picture.isNull()) image->setPixmap(QPixmap::fromImage(picture));
  }
  return image;
}

QLabel* MakeTitle(QWidget* page, const QString& caption) {
  QLabel* title = MakeLabel(page, caption, QRect(172, 0, 313, 32));
  title->setFont(MakeFont(kTitleFamilies, kTitleFontPixels, true));
  QPalette palette = title->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  title->setPalette(palette);
  // White on the light face of the window needs a dark edge to be read.
  auto* shadow = new QGraphicsDropShadowEffect(title);
  shadow->setOffset(1, 1);
  shadow->setBlurRadius(2);
  shadow->setColor(QColor(0x16, 0x2a, 0x4a));
  title->setGraphicsEffect(shadow);
  return title;
}

// A page: a borderless panel with its picture, its title and its text.
QWidget* MakePage(QWidget* form, int number, const QString& title, QLabel*& image,
                  QLabel*& titleLabel, QLabel*& text, QSize textSize) {
  auto* page = new QWidget(form);
  page->setObjectName(QString("Panel%1").arg(number));
  page->setGeometry(0, 0, kClientWidth, kPageHeight);
  page->hide();
  image = MakeImage(page, number);
  titleLabel = MakeTitle(page, title);
  text = MakeLabel(page, QString(), QRect(QPoint(176, 40), textSize), true);
  return page;
}

// Qt's dialog shows a filter's whole text and takes its patterns literally,
// so "*.*" would pass over every name without a dot (and in the save dialog
// turn "page.htm" into "page.*"). The window means by "Any File (*.*)" every
// file, so each filter goes to the dialog as its text followed by the
// patterns to match in a second pair of brackets, and the dialog is told to
// show the text without that pair.
QStringList DialogFilters(const std::string& filter) {
  QStringList filters;
  for (const QString& text : QString::fromUtf8(filter).split(";;", Qt::SkipEmptyParts)) {
    qsizetype open = text.lastIndexOf('(');
    QString patterns =
        open >= 0 && text.endsWith(')') ? text.mid(open + 1, text.size() - open - 2) : text;
    QStringList matched = patterns.split(' ', Qt::SkipEmptyParts);
    for (QString& pattern : matched)
      if (pattern == "*.*") pattern = "*";
    filters << text + " (" + matched.join(' ') + ")";
  }
  return filters;
}

}  // namespace

bool TFileDialog::Execute(QWidget* parent) {
  return Runner() ? Runner()(*this, parent) : RunQtFileDialog(*this, parent);
}

FileDialogRunner SetFileDialogRunner(FileDialogRunner runner) {
  return std::exchange(Runner(), std::move(runner));
}

bool RunQtFileDialog(TFileDialog& d, QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setOptions(d.Options | QFileDialog::HideNameFilterDetails);
  dialog.setAcceptMode(d.kind == TFileDialog::Kind::Save ? QFileDialog::AcceptSave
                                                         : QFileDialog::AcceptOpen);
  dialog.setFileMode(d.Mode);
  dialog.setNameFilters(DialogFilters(d.Filter));
  if (!d.FileName.empty()) dialog.selectFile(FromBytes(d.FileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  d.FileName = ToBytes(dialog.selectedFiles().first());
  return true;
}

QString ElideFileName(const QString& name, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(name) <= width) return name;
  // Cut only between characters as the reader sees them: a letter with its
  // accents, an emoji of two UTF-16 units.
  std::vector<qsizetype> cuts;
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, name);
  for (qsizetype at = 0; at >= 0; at = characters.toNextBoundary()) cuts.push_back(at);
  const size_t last = cuts.size() - 1;

  // The end that stays whole: the extension (from the last dot, as the
  // backup's name is made), with "_original" before it. A name that is its
  // extension, or an end too long to fit, protects nothing.
  const QString kEllipsis = QString::fromUtf8("\xE2\x80\xA6");
  qsizetype keep = name.lastIndexOf('.');
  if (keep > 0 && name.left(keep).endsWith("_original")) keep -= 9;
  size_t tail = last;
  if (keep > 0) tail = std::find(cuts.begin(), cuts.end(), keep) - cuts.begin();
  auto compose = [&](size_t head, size_t from) {
    return name.left(cuts[head]) + kEllipsis + name.mid(cuts[from]);
  };
  auto fits = [&](size_t head, size_t from) {
    return head < from && metrics.horizontalAdvance(compose(head, from)) <= width;
  };
  if (tail > last || !fits(0, tail)) tail = last;

  // Grow the beginning and the end by turns while the whole still fits.
  size_t head = 0;
  for (bool grew = true; grew;) {
    grew = false;
    if (fits(head + 1, tail)) ++head, grew = true;
    if (tail > 0 && fits(head, tail - 1)) --tail, grew = true;
  }
  return compose(head, tail);
}

std::string SuggestBackupName(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + "_original.html";
  return name.substr(0, dot) + "_original" + name.substr(dot);
}

// The pictures come with the program's icon, which start-up registers
// before any window is made.
TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
  LoadForm();
  FormCreate();
}

void TMainForm::LoadForm() {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(MakeFont(kFormFamilies, kFormFontPixels, false));
  setFixedSize(kClientWidth, kClientHeight);

  Panel0 = MakePage(this, 0, "Welcome to Sealdex", Image0, Label0, LabelText0, QSize(297, 73));
  Bevel = new TBevelLine(this);
  Bevel->setGeometry(0, 252, 485, 9);
  ExitBtn = MakeButton(this, "E&xit", QRect(404, 260, 75, 25), "exit");
  HelpBtn = MakeButton(this, "&Help >>>", QRect(8, 260, 75, 25), "help");
  NextBtn = MakeButton(this, "&Next", QRect(324, 260, 75, 25), "next");
  // The arrow of Next points onwards from the right of its caption.
  NextBtn->setLayoutDirection(Qt::RightToLeft);
  NextBtn->setDefault(true);
  PrevBtn = MakeButton(this, "&Prev", QRect(248, 260, 75, 25), "prev");

  Panel1 = MakePage(this, 1, "Step One", Image1, Label1, LabelText1, QSize(301, 73));
  Label3 = MakeLabel(Panel1, "Page to lock:", QRect(176, 116, 177, 21));
  Label4 = MakeLabel(Panel1, "Backup page (Keep it to restore):", QRect(176, 160, 217, 17));
  QFont bold = MakeFont(kFormFamilies, kNoticeFontPixels, true);
  // One line each: a name that does not fit is shortened (ShowFileName),
  // never wrapped and clipped.
  SourceLabel = MakeLabel(Panel1, QString(), QRect(176, 132, 221, 26));
  SourceLabel->setFont(bold);
  DestLabel = MakeLabel(Panel1, QString(), QRect(176, 176, 221, 29));
  DestLabel->setFont(bold);
  SourceBtn = MakeButton(Panel1, "&Select...", QRect(400, 128, 79, 25), "select");
  DestBtn = MakeButton(Panel1, "S&elect...", QRect(400, 176, 79, 25), "select");

  Panel2 = MakePage(this, 2, "Step Two", Image2, Label6, LabelText2, QSize(301, 73));
  Label8 = MakeLabel(Panel2, "Password:", QRect(200, 156, 49, 13));
  PassEdit = new QLineEdit(QString::fromUtf8(kPresetPassword), Panel2);
  PassEdit->setGeometry(252, 152, 205, 21);
  // The password is not shown to whoever looks at the screen; the eye beside
  // the field shows it on request, so that a typing error can still be seen.
  // The eye is a button of its own, so that the keyboard reaches it too.
  PassEdit->setEchoMode(QLineEdit::Password);
  PassEyeBtn = new QToolButton(Panel2);
  PassEyeBtn->setGeometry(459, 152, 21, 21);
  PassEyeBtn->setCheckable(true);
  PassEyeBtn->setAutoRaise(true);
  PassEyeBtn->setFocusPolicy(Qt::StrongFocus);
  PassEyeBtn->setIconSize(QSize(16, 16));
  UpdatePassEye(false);
  connect(PassEyeBtn, &QToolButton::toggled, this, [this](bool shown) {
    PassEdit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    UpdatePassEye(shown);
  });

  // Below the choice of protection there is room for the warning's first
  // sentence; the whole of it is the label's tooltip and description.
  const QString warning = QString::fromUtf8(lock::kWeakStrongPasswordWarning);
  WeakPassLabel = MakeLabel(Panel2, warning.left(warning.indexOf(". ") + 1), QRect(176, 216, 304, 32), true);
  WeakPassLabel->setToolTip(warning);
  WeakPassLabel->setAccessibleDescription(warning);
  WeakPassLabel->hide();

  Panel3 = MakePage(this, 3, "Step Three", Image3, Label9, LabelText3, QSize(301, 73));
  Label11 = MakeLabel(Panel3, "Templates:", QRect(176, 116, 52, 13));
  TemplatesComboBox = new QComboBox(Panel3);
  TemplatesComboBox->setGeometry(176, 132, 189, 21);
  TempPreviewBtn = MakeButton(Panel3, "Pre&view >>>", QRect(380, 130, 97, 25), "preview");

  Panel4 = MakePage(this, 4, "Last Step", Image4, Label12, LabelText4, QSize(269, 97));
  CrBtn = MakeButton(Panel4, "&Create", QRect(380, 144, 97, 25), "create");
  ShowBtn = MakeButton(Panel4, "&Show >>>", QRect(380, 176, 97, 25), "show");
  ShowBtn->setEnabled(false);

  OpenDialog.kind = TFileDialog::Kind::Open;
  OpenDialog.Mode = QFileDialog::ExistingFile;
  SaveDialog.kind = TFileDialog::Kind::Save;
  // The save dialog asks before it replaces a file and adds no extension.
  SaveDialog.Mode = QFileDialog::AnyFile;

  CopyLabel = MakeLabel(Panel0, QString(), QRect(176, 184, 293, 53), true);
  CopyLabel->setFont(MakeFont(kFormFamilies, kNoticeFontPixels, false));
  RadioButtonPwd = new QRadioButton("Page password protection", Panel2);
  RadioButtonPwd->setGeometry(176, 124, 169, 17);
  RadioButtonPwd->setChecked(true);
  RadioButtonSrc = new QRadioButton("Page source hide (Warning: It's too easy to crack)", Panel2);
  RadioButtonSrc->setGeometry(176, 196, 281, 17);

  // Tab order: the button row first (Next, Exit, Help, Prev), then the
  // controls of the pages in page order.
  TabOrder = {NextBtn,           ExitBtn,        HelpBtn,    PrevBtn,        SourceBtn,
              DestBtn,           PassEdit,       PassEyeBtn, RadioButtonPwd, RadioButtonSrc,
              TemplatesComboBox, TempPreviewBtn, CrBtn,      ShowBtn};
  for (size_t i = 1; i < TabOrder.size(); ++i) setTabOrder(TabOrder[i - 1], TabOrder[i]);
  // The focus the wizard placed becomes the user's once the user moves it
  // anywhere in the window; leaving the window and coming back changes
  // nothing.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && now != PlacedFocus && isAncestorOf(now)) PlacedFocus = nullptr;
  });

  connect(PassEdit, &QLineEdit::textChanged, this, [this] { UpdateWeakPassHint(); });
  connect(TemplatesComboBox, &QComboBox::currentIndexChanged, this, [this] { UpdateWeakPassHint(); });
  connect(ExitBtn, &QPushButton::clicked, this, &TMainForm::ExitBtnClick);
  connect(HelpBtn, &QPushButton::clicked, this, &TMainForm::HelpBtnClick);
  connect(PrevBtn, &QPushButton::clicked, this, &TMainForm::PrevBtnClick);
  connect(NextBtn, &QPushButton::clicked, this, &TMainForm::NextBtnClick);
  connect(SourceBtn, &QPushButton::clicked, this, &TMainForm::SourceBtnClick);
  connect(DestBtn, &QPushButton::clicked, this, &TMainForm::DestBtnClick);
  connect(TempPreviewBtn, &QPushButton::clicked, this, &TMainForm::TempPreviewBtnClick);
  connect(CrBtn, &QPushButton::clicked, this, &TMainForm::CrBtnClick);
  connect(ShowBtn, &QPushButton::clicked, this, &TMainForm::ShowBtnClick);
  // A radio button reports the change of the selection however it came
  // about: a click, an arrow key or its Alt letter.
  connect(RadioButtonPwd, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RadioButtonPwdClick();
  });
  connect(RadioButtonSrc, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RadioButtonSrcClick();
  });
}

void TMainForm::FormCreate() {
  setWindowTitle(base::kVersionText);

  // Every entry of the templates folder but the hidden ones, folders and
  // plain files alike, in the order the folder gives them. The item keeps
  // the name's own bytes, which are what the lock gets.
  std::vector<platform::DirEntry> entries;
  if (platform::ListDirectory(base::TemplatesDir, entries)) {
    for (const platform::DirEntry& entry : entries) {
      if (entry.name == "." || entry.name == ".." || entry.isHidden) continue;
      TemplatesComboBox->addItem(
          FromBytes(entry.name),
          QByteArray(entry.name.data(), static_cast<qsizetype>(entry.name.size())));
    }
  }
  TemplatesComboBox->setCurrentIndex(TemplatesComboBox->count() > 0 ? 0 : -1);
  UpdateWeakPassHint();

  QLabel* texts[] = {LabelText0, LabelText1, LabelText2, LabelText3, LabelText4};
  for (int i = 0; i < 5; ++i) texts[i]->setText(QString::fromUtf8(kPageTexts[i]));
  CopyLabel->setText(QString::fromUtf8(kCopyrightNotice));

  SourceLabel->setText(kNotSelected);
  DestLabel->setText(kNotSelected);

  OpenDialog.Filter = kPageFilter;
  SaveDialog.Filter = kPageFilter;

  for (QWidget* panel : {Panel0, Panel1, Panel2, Panel3, Panel4})
    panel->resize(panel->width(), kPageHeight);

  // Qt may already draw the window in more device pixels than it has
  // logical ones (its own scaling by the screen's dots per inch); only the
  // part of the screen's resolution that Qt has not applied is left to us.
  if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
    double deviceRatio = devicePixelRatioF();
    double dpi = s->logicalDotsPerInch() * deviceRatio;
    if (dpi > kBaseDpi) {
      double factor = dpi / kBaseDpi / deviceRatio;
      if (factor > 1.001) ScaleBy(factor);
    }
    QRect area = s->availableGeometry();
    move(area.center() - rect().center());
  }

  ShowPage(0);
  NextBtn->setFocus();
}

void TMainForm::ScaleBy(double factor) {
  auto scaled = [factor](int v) { return static_cast<int>(std::lround(v * factor)); };
  auto scaleFont = [&](QWidget* w) {
    QFont font = w->font();
    font.setPixelSize(scaled(font.pixelSize()));
    w->setFont(font);
  };
  for (QWidget* w : findChildren<QWidget*>()) {
    QRect g = w->geometry();
    w->setGeometry(scaled(g.x()), scaled(g.y()), scaled(g.width()), scaled(g.height()));
    if (w->testAttribute(Qt::WA_SetFont)) scaleFont(w);
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      QSize icon = button->iconSize();
      button->setIconSize(QSize(scaled(icon.width()), scaled(icon.height())));
    }
  }
  scaleFont(this);
  setFixedSize(scaled(kClientWidth), scaled(kClientHeight));
}

void TMainForm::ShowPage(int32_t page) {
  QWidget* panels[] = {Panel0, Panel1, Panel2, Panel3, Panel4};
  QWidget* shown = panels[page];
  bool prevEnabled = page > 0, nextEnabled = page < 4;

  // A control that is hidden or disabled under the focus hands it to the
  // next one in the tab order, which from Next is Exit: Enter would then end
  // the program. So the focus moves first, to where Enter does what it did.
  QWidget* focused = focusWidget();
  bool focusLost =
      focused && ((focused == PrevBtn && !prevEnabled) || (focused == NextBtn && !nextEnabled) ||
                  std::any_of(std::begin(panels), std::end(panels), [&](QWidget* panel) {
                    return panel != shown && panel->isAncestorOf(focused);
                  }));
  // What becomes enabled is enabled first, so that it can take the focus.
  if (prevEnabled) PrevBtn->setEnabled(true);
  if (nextEnabled) NextBtn->setEnabled(true);
  shown->setGeometry(0, 0, width(), shown->height());
  shown->show();
  if (focusLost) {
    QWidget* target = NextBtn;
    if (!nextEnabled) target = FirstControl(shown);
    if (!target) target = PrevBtn;
    target->setFocus(Qt::OtherFocusReason);
    PlacedFocus = target == NextBtn ? nullptr : target;
  }

  for (QWidget* panel : panels)
    if (panel != shown) panel->hide();
  CurrentPage = page;
  PrevBtn->setEnabled(prevEnabled);
  NextBtn->setEnabled(nextEnabled);
}

QWidget* TMainForm::FirstControl(QWidget* panel) const {
  for (QWidget* control : TabOrder)
    if (panel->isAncestorOf(control) && control->isEnabled() &&
        (control->focusPolicy() & Qt::TabFocus))
      return control;
  return nullptr;
}

void TMainForm::ExitBtnClick() { close(); }

void TMainForm::HelpBtnClick() { opener::ShowManual(); }

void TMainForm::PrevBtnClick() {
  if (CurrentPage > 0) ShowPage(CurrentPage - 1);
}

void TMainForm::NextBtnClick() {
  if (CurrentPage < 4) ShowPage(CurrentPage + 1);
}

void TMainForm::SourceBtnClick() {
  if (!OpenDialog.Execute(this)) return;
  ShowFileName(SourceLabel, OpenDialog.FileName);
  std::string suggestion = SuggestBackupName(base::ExtractFileName(OpenDialog.FileName));
  SaveDialog.FileName = base::ExtractFilePath(OpenDialog.FileName) + suggestion;
  ShowFileName(DestLabel, SaveDialog.FileName);
}

void TMainForm::DestBtnClick() {
  if (!SaveDialog.Execute(this)) return;
  ShowFileName(DestLabel, SaveDialog.FileName);
}

void TMainForm::ShowFileName(QLabel* label, const std::string& path) {
  QString name = FromBytes(base::ExtractFileName(path));
  label->setText(ElideFileName(name, label->fontMetrics(), label->contentsRect().width()));
  QString whole = FromBytes(path);
  label->setToolTip(whole);
  label->setAccessibleDescription(whole);
}

void TMainForm::UpdatePassEye(bool shown) {
  // The picture shows what a press does: the open eye shows the password,
  // the struck-through eye hides it again.
  PassEyeBtn->setIcon(QIcon(shown ? ":/wizard/conceal.png" : ":/wizard/reveal.png"));
  QString action = shown ? "Hide password" : "Show password";
  PassEyeBtn->setToolTip(action);
  PassEyeBtn->setAccessibleName(action);
}

void TMainForm::TempPreviewBtnClick() { opener::PreviewTemplate(SelectedTemplate()); }

void TMainForm::CrBtnClick() {
  if (SourceLabel->text() == kNotSelected) {
    platform::ShowErrorMessage(kNoPageMessage);
    ShowPage(1);
    return;
  }
  if (DestLabel->text() == kNotSelected) {
    platform::ShowErrorMessage(kNoBackupMessage);
    ShowPage(1);
    return;
  }
  // The password's bytes are its UTF-8 bytes, as every template's script
  // reads them.
  QByteArray password = PassEdit->text().toUtf8();
  if (lock::LockPageFile(SelectedTemplate(), SaveDialog.FileName, OpenDialog.FileName,
                   password.toStdString()))
    ShowBtn->setEnabled(true);
  else
    platform::ShowErrorMessage(kNotCreatedMessage);
}

void TMainForm::ShowBtnClick() {
  // A plain-text page is locked under its name with ".html" added; the old
  // name then names nothing, so Show opens the page that was written.
  std::string page = lock::LockedPagePath(OpenDialog.FileName);
  if (!platform::FileExists(page)) page = OpenDialog.FileName;
  opener::OpenDocument(page);
}

void TMainForm::RadioButtonPwdClick() {
  bool password = RadioButtonPwd->isChecked();
  Label8->setEnabled(password);
  PassEdit->setEnabled(password);
  PassEyeBtn->setEnabled(password);
  Label11->setEnabled(password);
  if (!password)
    TemplatesComboBox->setCurrentIndex(
        TemplatesComboBox->findText(kSourceHideTemplate, Qt::MatchFixedString));
  TemplatesComboBox->setEnabled(password);
}

void TMainForm::RadioButtonSrcClick() { RadioButtonPwdClick(); }

void TMainForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QWidget::keyPressEvent(event);
    return;
  }
  // As in any dialog of the desktop: the button the user focused takes Enter
  // for itself, and anywhere else Enter means Next, which on the last page
  // is disabled and does nothing. A button that got the focus only because
  // a page change took it from another is not the user's choice.
  QWidget* focused = focusWidget();
  QAbstractButton* target = NextBtn;
  if ((qobject_cast<QPushButton*>(focused) || qobject_cast<QToolButton*>(focused)) &&
      focused->isVisible() && focused != PlacedFocus)
    target = static_cast<QAbstractButton*>(focused);
  if (target->isEnabled()) target->click();
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) platform::DeclareFixedSize(windowHandle());
}

void TMainForm::UpdateWeakPassHint() {
  const std::string chosen = SelectedTemplate();
  WeakPassLabel->setVisible(!chosen.empty() && lock::TemplateUsesStrongFormat(chosen) &&
                            lock::IsWeakStrongPassword(PassEdit->text().toStdString()));
}

std::string TMainForm::SelectedTemplate() const {
  int index = TemplatesComboBox->currentIndex();
  if (index < 0) return std::string();
  return TemplatesComboBox->itemData(index).toByteArray().toStdString();
}

}  // namespace wizard
