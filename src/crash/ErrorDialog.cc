#include "crash/ErrorDialog.h"

#include <cmath>
#include <cxxabi.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include "crash/BugReport.h"

namespace crash {

namespace {

// The dialog's template, in dialog units.
constexpr int kDialogWidth = 320;
constexpr int kDialogHeight = 156;
constexpr int kBaseDpi = 96;
constexpr int kIconPixels = 48;

// The dialog's 8-point face, with faces of the same metrics where it is
// missing.
const QStringList kDialogFamilies = {"MS Shell Dlg", "MS Sans Serif", "Tahoma",
                                     "Liberation Sans", "Arial", "DejaVu Sans"};
// The trace box's face: 10 pixels high at 96 dots per inch.
const QStringList kTraceFamilies = {"Courier New", "Liberation Mono", "Cousine",
                                    "DejaVu Sans Mono"};
constexpr double kTracePoints = 10.0 * 72 / kBaseDpi;

QFont DialogFont() {
  QFont font;
  font.setFamilies(kDialogFamilies);
  font.setPointSize(8);
  return font;
}

QFont TraceFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setFamilies(kTraceFamilies);
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPointSizeF(kTracePoints);
  return font;
}

QString FromBytes(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

QRect TErrorDialog::DialogUnitsToPixels(const QFont& font, int x, int y, int width, int height) {
  // The base units of the font: the average width of the letters and the
  // height of a line; a dialog unit is a quarter of the one horizontally and
  // an eighth of the other vertically.
  QFontMetrics metrics(font);
  int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  int baseX = (letters / 26 + 1) / 2;
  int baseY = metrics.height();
  auto h = [baseX](int units) { return (units * baseX + 2) / 4; };
  auto v = [baseY](int units) { return (units * baseY + 4) / 8; };
  return QRect(h(x), v(y), h(width), v(height));
}

TErrorDialog::TErrorDialog(QWidget* owner, const std::string& fatalErrorText,
                           const std::string& stackTrace)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      fatalErrorText_(fatalErrorText),
      stackTrace_(stackTrace) {
  setWindowTitle(QStringLiteral("Application error"));
  setModal(true);
  QFont font = DialogFont();
  setFont(font);
  auto place = [&font](QWidget* control, int id, int x, int y, int width, int height) {
    control->setObjectName(QString::number(id));
    control->setGeometry(DialogUnitsToPixels(font, x, y, width, height));
  };

  double scale = 1.0;
  if (QScreen* s = screen()) scale = std::max(1.0, s->logicalDotsPerInchY() / kBaseDpi);
  int iconPixels = static_cast<int>(std::lround(kIconPixels * scale));
  auto* icon = new QLabel(this);
  place(icon, kItemIcon, 7, 7, 20, 20);
  icon->resize(iconPixels, iconPixels);  // the icon at its own size
  icon->setPixmap(ErrorIconPicture(iconPixels, devicePixelRatioF()));

  auto* text = new QLabel(this);
  place(text, kItemFatalText, 43, 7, 270, 47);
  text->setTextFormat(Qt::PlainText);  // messages are never read as markup
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text->setText(FromBytes(fatalErrorText_));

  auto* trace = new QPlainTextEdit(this);
  place(trace, kItemTrace, 7, 75, 306, 74);
  trace->setReadOnly(true);
  trace->setLineWrapMode(QPlainTextEdit::NoWrap);
  trace->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  trace->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  trace->setFocusPolicy(Qt::ClickFocus);  // no tab stop, but its text can be selected
  trace->setFont(TraceFont());
  QString lines = FromBytes(stackTrace_);
  lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  trace->setPlainText(lines);

  auto button = [&](int id, const char* caption, int x) {
    auto* b = new QPushButton(QString::fromLatin1(caption), this);
    place(b, id, x, 55, 100, 16);
    b->setFocusPolicy(Qt::StrongFocus);
    connect(b, &QPushButton::clicked, this, [this, id] { Command(id); });
    return b;
  };
  // Template order, which is the keyboard order.
  QPushButton* send = button(kItemSend, "Send bugreport...", 7);
  QPushButton* cont = button(kItemContinue, "Continue execution", 213);
  QPushButton* terminate = button(kItemTerminate, "Terminate the application", 110);
  send->setDefault(true);
  setTabOrder(send, cont);
  setTabOrder(cont, terminate);

  setFixedSize(DialogUnitsToPixels(font, 0, 0, kDialogWidth, kDialogHeight).size());
  if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
    QRect area = s->availableGeometry();
    move(area.center() - rect().center());
  }
  send->setFocus();
}

void TErrorDialog::Command(int id) {
  switch (id) {
    case kItemSend:
      MailBugReport(fatalErrorText_, stackTrace_);
      break;
    case kItemTerminate:
      done(1);
      break;
    case kItemContinue:
      done(0);
      break;
    default:
      break;
  }
}

void TErrorDialog::reject() { Command(QDialog::Rejected); }

int ShowErrorDialog(QWidget* owner, const std::string& fatalErrorText,
                    const std::string& stackTrace) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return -1;
  try {
    // On the heap: should the owner go while the dialog runs, it takes the
    // dialog with it.
    QPointer<TErrorDialog> dialog = new TErrorDialog(owner, fatalErrorText, stackTrace);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    int result = dialog->exec();
    delete dialog.data();
    return result;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return -1;
  }
}

QPixmap ErrorIconPicture(int pixels, qreal devicePixelRatio) {
  QPixmap picture(QSize(pixels, pixels) * devicePixelRatio);
  picture.setDevicePixelRatio(devicePixelRatio);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(pixels / 48.0, pixels / 48.0);

  // A page with a folded corner...
  QPainterPath page;
  page.moveTo(6, 2);
  page.lineTo(28, 2);
  page.lineTo(38, 12);
  page.lineTo(38, 44);
  page.lineTo(6, 44);
  page.closeSubpath();
  p.setPen(QPen(QColor(0x55, 0x5B, 0x66), 1.5));
  p.setBrush(QColor(0xF7, 0xF8, 0xFA));
  p.drawPath(page);
  p.setBrush(QColor(0xD9, 0xDD, 0xE3));
  p.drawPolygon(QPolygonF({QPointF(28, 2), QPointF(28, 12), QPointF(38, 12)}));
  p.setPen(QPen(QColor(0xA8, 0xAF, 0xBA), 2));
  for (int y = 18; y <= 30; y += 6) p.drawLine(QPointF(11, y), QPointF(30, y));

  // ...broken: a red disc with a white cross over its corner.
  p.setPen(QPen(QColor(0x8E, 0x12, 0x12), 1.5));
  p.setBrush(QColor(0xD3, 0x2F, 0x2F));
  p.drawEllipse(QPointF(34, 34), 12.5, 12.5);
  p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(29, 29), QPointF(39, 39));
  p.drawLine(QPointF(39, 29), QPointF(29, 39));
  return picture;
}

}  // namespace crash
