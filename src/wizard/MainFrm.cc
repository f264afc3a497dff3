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
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionFocusRect>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QToolButton>

#include "platform/Files.h"
#include "platform/Jpeg.h"
#include "platform/MessageBox.h"
#include "platform/WindowHints.h"
#include "opener/Opener.h"
#include "base/Paths.h"

namespace wizard {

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

// The desktop's style marks the focus of a button with the same frame as
// the default button, so on Next, which is always the default, the focus
// would not show. A ring inside every focused button shows it wherever it is.
class TFocusRingStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element != CE_PushButton || !(option->state & State_HasFocus)) return;
    QStyleOptionFocusRect ring;
    ring.QStyleOption::operator=(*option);
    ring.rect = subElementRect(SE_PushButtonFocusRect, option, widget);
    ring.backgroundColor = option->palette.color(QPalette::Button);
    drawPrimitive(PE_FrameFocusRect, &ring, painter, widget);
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

QString ElidePath(const QString& path, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(path) <= width) return path;
  const qsizetype slash = path.lastIndexOf('/');
  const QString folder = path.left(slash + 1), name = path.mid(slash + 1);
  const QString kEllipsis = QString::fromUtf8("\xE2\x80\xA6");
  if (folder.isEmpty()) return ElideFileName(name, metrics, width);
  std::vector<qsizetype> cuts;
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, folder);
  for (qsizetype at = 0; at >= 0; at = characters.toNextBoundary()) cuts.push_back(at);
  auto compose = [&](size_t head, size_t from) {
    return folder.left(cuts[head]) + kEllipsis + folder.mid(cuts[from]) + name;
  };
  auto fits = [&](size_t head, size_t from) {
    return head < from && metrics.horizontalAdvance(compose(head, from)) <= width;
  };
  // The folder's last "/" stays, so that what shows is a folder and a name;
  // then the beginning (which disk, whose home) and the end (the folders
  // nearest the page) grow by turns while the whole still fits.
  size_t head = 0, tail = cuts.size() - 2;
  if (!fits(head, tail)) return ElideFileName(name, metrics, width);
  for (bool grew = true; grew;) {
    grew = false;
    if (fits(head + 1, tail)) ++head, grew = true;
    if (tail > 0 && fits(head, tail - 1)) --tail, grew = true;
  }
  return compose(head, tail);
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

  Panel0 = MakePage(this, 0, kPageTitles[0], Image0, Label0, LabelText0, QSize(297, 73));
  Bevel = new TBevelLine(this);
  Bevel->setGeometry(0, 252, 485, 9);
  ExitBtn = MakeButton(this, Caption(TControl::ExitBtn), QRect(404, 260, 75, 25), "exit");
  HelpBtn = MakeButton(this, Caption(TControl::HelpBtn), QRect(8, 260, 75, 25), "help");
  NextBtn = MakeButton(this, Caption(TControl::NextBtn), QRect(324, 260, 75, 25), "next");
  // The arrow of Next points onwards from the right of its caption.
  NextBtn->setLayoutDirection(Qt::RightToLeft);
  NextBtn->setDefault(true);
  PrevBtn = MakeButton(this, Caption(TControl::PrevBtn), QRect(248, 260, 75, 25), "prev");

  Panel1 = MakePage(this, 1, kPageTitles[1], Image1, Label1, LabelText1, QSize(301, 73));
  Label3 = MakeLabel(Panel1, kPageLabelCaption, QRect(176, 116, 177, 21));
  Label4 = MakeLabel(Panel1, kBackupLabelCaption, QRect(176, 160, 217, 17));
  QFont bold = MakeFont(kFormFamilies, kNoticeFontPixels, true);
  // One line each: a name that does not fit is shortened (ShowFileName),
  // never wrapped and clipped.
  SourceLabel = MakeLabel(Panel1, QString(), QRect(176, 132, 221, 26));
  SourceLabel->setFont(bold);
  DestLabel = MakeLabel(Panel1, QString(), QRect(176, 176, 221, 29));
  DestLabel->setFont(bold);
  SourceBtn = MakeButton(Panel1, Caption(TControl::SourceBtn), QRect(400, 128, 79, 25), "select");
  DestBtn = MakeButton(Panel1, Caption(TControl::DestBtn), QRect(400, 176, 79, 25), "select");

  // Under the names: the warning while the backup would be published with
  // the page.
  BackupWarnLabel = MakeLabel(Panel1, QString(), QRect(176, 208, 304, 40), true);
  BackupWarnLabel->hide();

  Panel2 = MakePage(this, 2, kPageTitles[2], Image2, Label6, LabelText2, QSize(301, 73));
  Label8 = MakeLabel(Panel2, kPasswordLabelCaption, QRect(200, 156, 49, 13));
  // A caption with an Alt letter is parsed for it, not shown as written.
  Label8->setTextFormat(Qt::AutoText);
  Label8->resize(std::max(49, Label8->sizeHint().width()), 13);
  PassEdit = new QLineEdit(Panel2);
  PassEdit->setGeometry(252, 152, 205, 21);
  Label8->setBuddy(PassEdit);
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

  // Right under the field, where the user looks while typing: the warning's
  // first sentence; the whole of it is the label's tooltip and description.
  WeakPassLabel = MakeLabel(Panel2, QString(), QRect(176, 176, 304, 17));
  WeakPassLabel->hide();

  Panel3 = MakePage(this, 3, kPageTitles[3], Image3, Label9, LabelText3, QSize(301, 73));
  Label11 = MakeLabel(Panel3, kTemplatesLabelCaption, QRect(176, 116, 52, 13));
  Label11->setTextFormat(Qt::AutoText);
  Label11->resize(std::max(52, Label11->sizeHint().width()), 13);
  TemplatesComboBox = new QComboBox(Panel3);
  TemplatesComboBox->setGeometry(176, 132, 189, 21);
  Label11->setBuddy(TemplatesComboBox);
  TempPreviewBtn = MakeButton(Panel3, Caption(TControl::TempPreviewBtn), QRect(380, 130, 97, 25), "preview");
  TemplateDescLabel = MakeLabel(Panel3, QString(), QRect(176, 160, 304, 40), true);

  Panel4 = MakePage(this, 4, kPageTitles[4], Image4, Label12, LabelText4, QSize(269, 97));
  CrBtn = MakeButton(Panel4, Caption(TControl::CrBtn), QRect(380, 144, 97, 25), "create");
  ShowBtn = MakeButton(Panel4, Caption(TControl::ShowBtn), QRect(380, 176, 97, 25), "show");
  ShowBtn->setEnabled(false);
  // Left of the buttons, under the text: what the lock did.
  ResultLabel = MakeLabel(Panel4, QString(), QRect(176, 140, 200, 108), true);

  OpenDialog.kind = TFileDialog::Kind::Open;
  OpenDialog.Mode = QFileDialog::ExistingFile;
  SaveDialog.kind = TFileDialog::Kind::Save;
  // The save dialog asks before it replaces a file and adds no extension.
  SaveDialog.Mode = QFileDialog::AnyFile;

  CopyLabel = MakeLabel(Panel0, QString(), QRect(176, 184, 293, 53), true);
  CopyLabel->setFont(MakeFont(kFormFamilies, kNoticeFontPixels, false));
  RadioButtonPwd = new QRadioButton(Caption(TControl::RadioButtonPwd), Panel2);
  RadioButtonPwd->setGeometry(176, 124, 169, 17);
  RadioButtonPwd->setChecked(true);
  RadioButtonSrc = new QRadioButton(Caption(TControl::RadioButtonSrc), Panel2);
  RadioButtonSrc->setGeometry(176, 196, 281, 17);

  auto* focusStyle = new TFocusRingStyle;
  focusStyle->setParent(this);
  for (QPushButton* button : findChildren<QPushButton*>()) button->setStyle(focusStyle);

  // Tab order: the controls in reading order, the page's first and the
  // button row after them, as the wizard's logic lists them.
  for (int c = 1; c <= static_cast<int>(TControl::ExitBtn); ++c)
    setTabOrder(Widget(static_cast<TControl>(c - 1)), Widget(static_cast<TControl>(c)));
  // The focus the wizard placed becomes the user's once the user moves it
  // anywhere in the window; leaving the window and coming back changes
  // nothing. Wherever it is, it is drawn: a window driven by the mouse
  // shows it as well as one driven by the keyboard.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && now != PlacedFocus && isAncestorOf(now)) PlacedFocus = nullptr;
    if (now && isAncestorOf(now)) setAttribute(Qt::WA_KeyboardFocusChange, true);
  });

  connect(PassEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (Refreshing) return;
    Logic.SetPassword(text.toUtf8().toStdString());
    Refresh();
  });
  connect(TemplatesComboBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (Refreshing) return;
    Logic.SelectTemplate(index);
    Refresh();
  });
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
    if (on && !Refreshing) RadioButtonPwdClick();
  });
  connect(RadioButtonSrc, &QRadioButton::toggled, this, [this](bool on) {
    if (on && !Refreshing) RadioButtonSrcClick();
  });
}

void TMainForm::FormCreate() {
  setWindowTitle(base::kVersionText);

  // Every entry of the templates folder but the hidden ones, folders and
  // plain files alike, in the wizard's order.
  Logic = TWizardLogic(InstalledTemplates());

  QLabel* texts[] = {LabelText0, LabelText1, LabelText2, LabelText3, LabelText4};
  for (int i = 0; i < 5; ++i) texts[i]->setText(QString::fromUtf8(kPageTexts[i]));
  CopyLabel->setText(QString::fromUtf8(kCopyrightNotice));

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

QWidget* TMainForm::Widget(TControl control) const {
  switch (control) {
    case TControl::SourceBtn: return SourceBtn;
    case TControl::DestBtn: return DestBtn;
    case TControl::RadioButtonPwd: return RadioButtonPwd;
    case TControl::PassEdit: return PassEdit;
    case TControl::PassEyeBtn: return PassEyeBtn;
    case TControl::RadioButtonSrc: return RadioButtonSrc;
    case TControl::TemplatesComboBox: return TemplatesComboBox;
    case TControl::TempPreviewBtn: return TempPreviewBtn;
    case TControl::CrBtn: return CrBtn;
    case TControl::ShowBtn: return ShowBtn;
    case TControl::HelpBtn: return HelpBtn;
    case TControl::PrevBtn: return PrevBtn;
    case TControl::NextBtn: return NextBtn;
    case TControl::ExitBtn: break;
  }
  return ExitBtn;
}

void TMainForm::Refresh() {
  Refreshing = true;
  QWidget* panels[] = {Panel0, Panel1, Panel2, Panel3, Panel4};
  QWidget* shown = panels[Logic.Page()];

  // What becomes enabled or shown comes first, and the focus moves before
  // its control is hidden or disabled under it: Qt would hand it on along
  // the tab order, maybe to Exit, where Enter would end the program.
  constexpr int kControls = static_cast<int>(TControl::ExitBtn) + 1;
  for (int c = 0; c < kControls; ++c)
    if (Logic.Enabled(static_cast<TControl>(c))) Widget(static_cast<TControl>(c))->setEnabled(true);
  shown->setGeometry(0, 0, width(), shown->height());
  shown->show();
  QWidget* focused = focusWidget();
  bool focusLost = false;
  for (QWidget* panel : panels)
    if (focused && panel != shown && panel->isAncestorOf(focused)) focusLost = true;
  for (int c = 0; c < kControls; ++c)
    if (focused && Widget(static_cast<TControl>(c)) == focused && !Logic.Enabled(static_cast<TControl>(c)))
      focusLost = true;
  if (focusLost) PlaceFocus(Widget(Logic.FocusOnOpen(Logic.Page())));
  for (QWidget* panel : panels)
    if (panel != shown) panel->hide();
  for (int c = 0; c < kControls; ++c)
    if (!Logic.Enabled(static_cast<TControl>(c))) Widget(static_cast<TControl>(c))->setEnabled(false);

  // Step One.
  OpenDialog.FileName = Logic.PagePath();
  SaveDialog.FileName = Logic.BackupPath();
  ShowFileName(SourceLabel, Logic.PagePath());
  ShowFileName(DestLabel, Logic.BackupPath());
  const std::string backupWarning = Logic.BackupWarning();
  BackupWarnLabel->setText(QString::fromUtf8(backupWarning));
  BackupWarnLabel->setVisible(!backupWarning.empty());

  // Step Two.
  const bool password = Logic.Protection() == TProtection::Password;
  RadioButtonPwd->setChecked(password);
  RadioButtonSrc->setChecked(!password);
  Label8->setEnabled(password);
  if (PassEdit->text().toUtf8().toStdString() != Logic.Password())
    PassEdit->setText(QString::fromUtf8(Logic.Password()));
  const QString hint = QString::fromUtf8(Logic.PasswordHint());
  WeakPassLabel->setText(hint);
  WeakPassLabel->setToolTip(QString::fromUtf8(Logic.PasswordHintInFull()));
  WeakPassLabel->setAccessibleDescription(WeakPassLabel->toolTip());
  WeakPassLabel->setVisible(!hint.isEmpty());

  // Step Three. The items keep the names' own bytes, which are what the
  // lock gets.
  const std::vector<std::string>& list = Logic.TemplateList();
  bool same = TemplatesComboBox->count() == static_cast<int>(list.size());
  for (int i = 0; same && i < TemplatesComboBox->count(); ++i)
    same = TemplatesComboBox->itemData(i).toByteArray().toStdString() == list[i];
  if (!same) {
    TemplatesComboBox->clear();
    for (const std::string& name : list)
      TemplatesComboBox->addItem(FromBytes(name), QByteArray(name.data(), static_cast<qsizetype>(name.size())));
  }
  TemplatesComboBox->setCurrentIndex(Logic.TemplateIndex());
  Label11->setEnabled(TemplatesComboBox->isEnabled());
  TemplateDescLabel->setText(QString::fromUtf8(Logic.SelectedDescription()));

  // Last Step: a path with its caption on one line, shortened to fit it;
  // the other lines wrap.
  QStringList lines;
  const QFontMetrics metrics = ResultLabel->fontMetrics();
  const int width = ResultLabel->contentsRect().width();
  for (const TResultLine& line : Logic.Result()) {
    QString caption = QString::fromUtf8(line.caption);
    if (!caption.isEmpty()) caption += ' ';
    if (line.isPath)
      lines << caption + ElidePath(FromBytes(line.value), metrics, width - metrics.horizontalAdvance(caption));
    else
      lines << caption + QString::fromUtf8(line.value);
  }
  ResultLabel->setText(lines.join('\n'));
  QStringList whole;
  for (const TResultLine& line : Logic.Result())
    whole << QString::fromUtf8(line.caption) + " " + (line.isPath ? FromBytes(line.value) : QString::fromUtf8(line.value));
  ResultLabel->setToolTip(whole.join('\n'));
  ResultLabel->setAccessibleDescription(ResultLabel->toolTip());
  Refreshing = false;
}

void TMainForm::PlaceFocus(QWidget* target) {
  target->setFocus(Qt::OtherFocusReason);
  // A button the user did not choose does not take Enter for itself.
  PlacedFocus = target == NextBtn ? nullptr : target;
}

void TMainForm::ShowPage(int32_t page) {
  Logic.ShowPage(page);
  Refresh();
  PlaceFocus(Widget(Logic.FocusOnOpen(Logic.Page())));
}

void TMainForm::ExitBtnClick() { close(); }

void TMainForm::HelpBtnClick() { Logic.OpenManual(); }

void TMainForm::PrevBtnClick() { ShowPage(Logic.Page() - 1); }

void TMainForm::NextBtnClick() { ShowPage(Logic.Page() + 1); }

void TMainForm::SourceBtnClick() {
  if (!OpenDialog.Execute(this)) return;
  Logic.ChoosePage(OpenDialog.FileName);
  Refresh();
}

void TMainForm::DestBtnClick() {
  if (!SaveDialog.Execute(this)) return;
  Logic.ChooseBackup(SaveDialog.FileName);
  Refresh();
}

void TMainForm::ShowFileName(QLabel* label, const std::string& path) {
  if (path.empty()) {
    label->setText(kNotSelected);
    label->setToolTip(QString());
    label->setAccessibleDescription(QString());
    return;
  }
  QString whole = FromBytes(path);
  label->setText(ElidePath(whole, label->fontMetrics(), label->contentsRect().width()));
  label->setToolTip(whole);
  label->setAccessibleDescription(whole);
}

void TMainForm::UpdatePassEye(bool shown) {
  // The picture shows what a press does: the open eye shows the password,
  // the struck-through eye hides it again.
  PassEyeBtn->setIcon(QIcon(shown ? ":/wizard/conceal.png" : ":/wizard/reveal.png"));
  QString action = shown ? kHidePasswordText : kShowPasswordText;
  PassEyeBtn->setToolTip(action);
  PassEyeBtn->setAccessibleName(action);
}

void TMainForm::TempPreviewBtnClick() { Logic.OpenPreview(); }

void TMainForm::CrBtnClick() {
  // Refresh moves the focus off Create where Create is disabled now or its
  // page no longer shows.
  Logic.Create();
  Refresh();
}

void TMainForm::ShowBtnClick() { Logic.OpenLockedPage(); }

void TMainForm::RadioButtonPwdClick() {
  Logic.SetProtection(RadioButtonPwd->isChecked() ? TProtection::Password : TProtection::SourceHide);
  Refresh();
}

void TMainForm::RadioButtonSrcClick() { RadioButtonPwdClick(); }

void TMainForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    ExitBtnClick();
    return;
  }
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QWidget::keyPressEvent(event);
    return;
  }
  // As in any dialog of the desktop: the button the user focused takes Enter
  // for itself, and anywhere else Enter means Next, which on the last page
  // is disabled and does nothing. A button that got the focus only because
  // a page change put it there is not the user's choice.
  QWidget* focused = focusWidget();
  TControl control = TControl::NextBtn;
  for (int c = 0; c <= static_cast<int>(TControl::ExitBtn); ++c)
    if (Widget(static_cast<TControl>(c)) == focused && focused->isVisible()) control = static_cast<TControl>(c);
  auto* target = static_cast<QAbstractButton*>(Widget(EnterPresses(control, focused == PlacedFocus)));
  if (target->isEnabled()) target->click();
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) platform::DeclareFixedSize(windowHandle());
}

}  // namespace wizard
