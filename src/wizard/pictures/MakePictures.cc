// Draws the wizard's pictures: the five page pictures (JPEG), the button
// pictures and the program icon (PNG). The output is committed beside this
// file; run this only to change a picture:
//
//   g++ -std=c++20 -fPIC MakePictures.cc -o /tmp/make-pictures \
//       $(pkg-config --cflags --libs Qt6Gui) && \
//   QT_QPA_PLATFORM=offscreen /tmp/make-pictures src/wizard/pictures
#include <cmath>
#include <cstdio>
#include <functional>

#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// Page pictures are drawn at twice the size the window shows them (153 by
// 237), so that they stay sharp on screens of up to 192 dots per inch.
constexpr int kPageWidth = 306;
constexpr int kPageHeight = 474;

// The palette shared by the pages, the icon and some of the buttons; changing a value here
// recolours all of them at the next run. Colours written out inside the button drawers stay as
// they are.
const QColor kNavy(0x16, 0x2a, 0x4a);
const QColor kTeal(0x1d, 0x7a, 0x8c);
const QColor kGold(0xf2, 0xb7, 0x3f);
const QColor kPaper(0xf7, 0xf4, 0xec);
const QColor kInk(0x2b, 0x33, 0x40);

// Covers every pixel of a page, so it has to be the first drawing call on one: a new QImage holds
// uninitialised pixels, and whatever was painted before would disappear under the gradient.
void Background(QPainter& p, QColor top, QColor bottom) {
  QLinearGradient g(0, 0, 0, kPageHeight);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.fillRect(0, 0, kPageWidth, kPageHeight, g);
  // Faint diagonal rules, like the guilloche of a certificate.
  p.setPen(QPen(QColor(255, 255, 255, 18), 2));
  // Each rule climbs 474 pixels while moving 474 to the right, so the first must start a full page
  // height left of the edge: from (-474, 474) it just reaches the top left corner. Starting at 0
  // would leave that half of the page without rules.
  for (int x = -kPageHeight; x < kPageWidth; x += 18)
    p.drawLine(x, kPageHeight, x + kPageHeight, 0);
  // Centre (153, 199) and radius 214: the light fades from alpha 60 to nothing, and the corners
  // further out take the last, fully transparent colour.
  QRadialGradient glow(kPageWidth / 2.0, kPageHeight * 0.42, kPageWidth * 0.7);
  glow.setColorAt(0, QColor(255, 255, 255, 60));
  glow.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillRect(0, 0, kPageWidth, kPageHeight, glow);
}

// A padlock centred at (cx, cy) with body width w; `open` lifts the shackle.
void Padlock(QPainter& p, double cx, double cy, double w, bool open) {
  double h = w * 0.78;
  // The body sits a quarter of the width below cy to leave room for the shackle. With w = 150 it
  // spans cy - 21 to cy + 96 and a closed shackle begins at cy - 103.5, so the whole lock is
  // roughly centred on cy.
  QRectF body(cx - w / 2, cy - h / 2 + w * 0.25, w, h);
  double sw = w * 0.14;
  QRectF shackle(cx - w * 0.32, body.top() - w * 0.55 - (open ? w * 0.22 : 0), w * 0.64, w * 0.9);
  p.setPen(QPen(QColor(0xd9, 0xdd, 0xe3), sw, Qt::SolidLine, Qt::FlatCap));
  // The arc is an open path, which QPainter would fill as if it were closed. Without this, the
  // brush left by an earlier Sheet would fill the inside of the shackle.
  p.setBrush(Qt::NoBrush);
  QPainterPath arc;
  // The left leg of a closed lock ends slightly inside the body, which is painted over it later;
  // that of an open lock stops a tenth of the width above the body and leaves a visible gap. The
  // right leg reaches the body in both cases.
  arc.moveTo(shackle.left(), body.top() + (open ? -w * 0.1 : w * 0.02));
  arc.lineTo(shackle.left(), shackle.top() + shackle.width() / 2);
  // Qt counts angles anticlockwise from three o'clock, so starting at 180 and sweeping -180 goes
  // from the left leg over the top to the right one. The box is a square of the shackle's width,
  // which makes this a true half circle.
  arc.arcTo(shackle.left(), shackle.top(), shackle.width(), shackle.width(), 180, -180);
  arc.lineTo(shackle.right(), body.top() + w * 0.02);
  p.drawPath(arc);
  QLinearGradient g(body.topLeft(), body.bottomRight());
  g.setColorAt(0, kGold.lighter(125));
  g.setColorAt(1, kGold.darker(135));
  p.setPen(QPen(kGold.darker(170), w * 0.03));
  p.setBrush(g);
  p.drawRoundedRect(body, w * 0.1, w * 0.1);
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  double kr = w * 0.09;
  p.drawEllipse(QPointF(cx, body.center().y() - kr * 0.5), kr, kr);
  p.drawRect(QRectF(cx - kr * 0.45, body.center().y() - kr * 0.3, kr * 0.9, kr * 2.4));
}

// A sheet of paper with a folded corner and lines of text.
void Sheet(QPainter& p, QRectF r, QColor paper, int lines) {
  // The side of the folded corner. The outline leaves this triangle out, the fold is painted
  // inside it, and the text lines below are placed from it.
  double f = r.width() * 0.22;
  QPainterPath sheet;
  sheet.moveTo(r.topLeft());
  sheet.lineTo(r.right() - f, r.top());
  sheet.lineTo(r.right(), r.top() + f);
  sheet.lineTo(r.bottomRight());
  sheet.lineTo(r.bottomLeft());
  sheet.closeSubpath();
  p.setPen(QPen(QColor(0, 0, 0, 70), 2));
  p.setBrush(paper);
  p.drawPath(sheet);
  QPainterPath fold;
  fold.moveTo(r.right() - f, r.top());
  fold.lineTo(r.right() - f, r.top() + f);
  fold.lineTo(r.right(), r.top() + f);
  fold.closeSubpath();
  p.setBrush(paper.darker(115));
  p.drawPath(fold);
  p.setPen(QPen(kTeal.lighter(120), r.height() * 0.025, Qt::SolidLine, Qt::RoundCap));
  // For a sheet of 150 by 200 with 7 lines, f is 33 and the step 19.2: the first line lies 49
  // below the top, clear of the fold, and the last 165 below it, clear of the bottom edge.
  double step = (r.height() - f * 1.4) / (lines + 1);
  for (int i = 0; i < lines; ++i) {
    double y = r.top() + f * 1.2 + step * (i + 0.5);
    // Every third line stops short, like the end of a paragraph.
    double right = r.right() - r.width() * (i % 3 == 2 ? 0.38 : 0.14);
    p.drawLine(QPointF(r.left() + r.width() * 0.14, y), QPointF(right, y));
  }
}

// A key lying diagonally, its bow at (x, y).
void Key(QPainter& p, double x, double y, double size) {
  // The move and the turn below would otherwise apply to everything drawn after the key, so the
  // painter's state is put back at the end.
  p.save();
  p.translate(x, y);
  // With y pointing down, a negative angle turns anticlockwise: the shaft, laid along the positive
  // x axis, points up to the right. At size 110 its tip ends about 122 right of the bow's centre
  // and 85 above it.
  p.rotate(-35);
  QLinearGradient g(0, -size * 0.3, 0, size * 0.3);
  g.setColorAt(0, kGold.lighter(130));
  g.setColorAt(1, kGold.darker(130));
  p.setPen(QPen(kGold.darker(170), size * 0.03));
  p.setBrush(g);
  QPainterPath key;
  key.addEllipse(QPointF(0, 0), size * 0.3, size * 0.3);
  key.addRect(QRectF(size * 0.25, -size * 0.07, size * 1.1, size * 0.14));
  key.addRect(QRectF(size * 1.05, size * 0.05, size * 0.1, size * 0.2));
  key.addRect(QRectF(size * 1.22, size * 0.05, size * 0.1, size * 0.28));
  // The shaft overlaps the bow and the teeth overlap the shaft. The default odd-even rule would
  // turn these overlaps into holes; winding fill joins them, and simplified() drops the inner
  // edges that the pen would otherwise trace.
  key.setFillRule(Qt::WindingFill);
  p.drawPath(key.simplified());
  // The hole is painted, not cut out, so it stays navy whatever lies behind the key.
  p.setBrush(kNavy);
  p.drawEllipse(QPointF(-size * 0.05, 0), size * 0.11, size * 0.11);
  p.restore();
}

// Password dots in a field.
void PasswordField(QPainter& p, QRectF r) {
  p.setPen(QPen(QColor(0, 0, 0, 90), 2));
  p.setBrush(kPaper);
  p.drawRoundedRect(r, 6, 6);
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  // Spacing depends on the height alone and the number of dots is fixed, so the field must be at
  // least about 4.1 times as wide as high. At 220 by 46 the last dot ends 187 from the left edge.
  for (int i = 0; i < 7; ++i)
    p.drawEllipse(QPointF(r.left() + r.height() * 0.6 + i * r.height() * 0.55, r.center().y()),
                  r.height() * 0.16, r.height() * 0.16);
}

// A check mark in a disc.
void Check(QPainter& p, QPointF c, double r) {
  p.setPen(QPen(Qt::white, r * 0.12));
  p.setBrush(QColor(0x2e, 0x9e, 0x5b));
  p.drawEllipse(c, r, r);
  p.setPen(QPen(Qt::white, r * 0.22, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath tick;
  tick.moveTo(c.x() - r * 0.45, c.y());
  tick.lineTo(c.x() - r * 0.1, c.y() + r * 0.38);
  tick.lineTo(c.x() + r * 0.5, c.y() - r * 0.35);
  p.setBrush(Qt::NoBrush);
  p.drawPath(tick);
}

// Draws one page from back to front: each call covers what earlier ones left. Numbers other than 0
// to 3 give the last page.
QImage PagePicture(int page) {
  QImage image(kPageWidth, kPageHeight, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const double cx = kPageWidth / 2.0;
  switch (page) {
    case 0:  // welcome: the lock itself
      Background(p, kNavy, kTeal);
      Padlock(p, cx, kPageHeight * 0.45, 150, false);
      break;
    case 1:  // the page and its backup behind it
      Background(p, kNavy.lighter(110), kTeal.darker(110));
      Sheet(p, QRectF(cx - 60, 120, 150, 200), kPaper.darker(112), 7);
      Sheet(p, QRectF(cx - 95, 155, 150, 200), kPaper, 7);
      break;
    case 2:  // the password
      Background(p, kTeal.darker(140), kNavy);
      PasswordField(p, QRectF(cx - 110, 150, 220, 46));
      Key(p, cx - 70, 300, 110);
      break;
    case 3:  // a choice of templates
      Background(p, kNavy, kTeal.darker(120));
      // Counts down so that sheet 0, the brightest, is painted last and lies on top; each sheet
      // behind it is shifted by 24 and 34 pixels and a little darker.
      for (int i = 2; i >= 0; --i)
        Sheet(p, QRectF(cx - 95 + i * 24, 110 + i * 34, 140, 190),
              i == 0 ? kPaper : kPaper.darker(104 + 6 * i), 5);
      break;
    default:  // done: a locked page
      Background(p, kTeal.darker(130), kNavy.darker(120));
      Sheet(p, QRectF(cx - 85, 110, 170, 230), kPaper, 9);
      Padlock(p, cx, 300, 96, false);
      Check(p, QPointF(cx + 78, 124), 30);
      break;
  }
  return image;
}

// Button pictures: drawn on a 32-pixel grid and written at 16 and 32 pixels.
using Drawer = std::function<void(QPainter&)>;

void Arrow(QPainter& p, bool right) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1f, 0x6f, 0xc0));
  QPainterPath a;
  // Mirrors the shape about x = 16: with s = 1 the tail is at 5 and the tip at 28, with s = -1
  // they are at 27 and 4.
  double s = right ? 1 : -1, c = 16;
  a.moveTo(c - s * 11, 12);
  a.lineTo(c + s * 1, 12);
  a.lineTo(c + s * 1, 5);
  a.lineTo(c + s * 12, 16);
  a.lineTo(c + s * 1, 27);
  a.lineTo(c + s * 1, 20);
  a.lineTo(c - s * 11, 20);
  a.closeSubpath();
  p.drawPath(a);
}

// Each name becomes a file name in main, which runs every drawer once per size. Drawers therefore
// use coordinates of the 32-pixel grid and leave the scaling to the painter.
const std::pair<const char*, Drawer> kButtons[] = {
    {"help",
     [](QPainter& p) {
       p.setPen(QPen(Qt::white, 2));
       p.setBrush(QColor(0x1f, 0x6f, 0xc0));
       p.drawEllipse(QPointF(16, 16), 13, 13);
       // Qt substitutes another family when this one is not installed, so the shape of the
       // question mark depends on the machine. The size counts in grid units and shrinks to 10
       // pixels in the small picture.
       QFont f("DejaVu Sans");
       f.setPixelSize(20);
       f.setBold(true);
       p.setFont(f);
       p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, "?");
     }},
    {"prev", [](QPainter& p) { Arrow(p, false); }},
    {"next", [](QPainter& p) { Arrow(p, true); }},
    {"exit",
     [](QPainter& p) {
       p.setPen(QPen(QColor(0xc0, 0x30, 0x30), 5, Qt::SolidLine, Qt::RoundCap));
       p.drawLine(8, 8, 24, 24);
       p.drawLine(24, 8, 8, 24);
     }},
    {"select",
     [](QPainter& p) {
       p.setPen(QPen(QColor(0x9a, 0x6b, 0x10), 1.5));
       p.setBrush(QColor(0xf2, 0xc1, 0x4e));
       QPainterPath folder;
       folder.moveTo(3, 8);
       folder.lineTo(12, 8);
       folder.lineTo(15, 11);
       folder.lineTo(29, 11);
       folder.lineTo(29, 26);
       folder.lineTo(3, 26);
       folder.closeSubpath();
       p.drawPath(folder);
       p.setBrush(QColor(0xf8, 0xd9, 0x7e));
       // The front flap starts at y = 14 and leaves the tab and a strip of the darker back visible
       // above it.
       p.drawRect(QRectF(3, 14, 26, 12));
     }},
    {"preview",
     [](QPainter& p) {
       p.setPen(QPen(kInk, 3));
       p.setBrush(QColor(0xcf, 0xe8, 0xf7));
       p.drawEllipse(QPointF(13, 13), 9, 9);
       p.setPen(QPen(kInk, 5, Qt::SolidLine, Qt::RoundCap));
       p.drawLine(20, 20, 28, 28);
     }},
    {"create", [](QPainter& p) { Padlock(p, 16, 15, 20, false); }},
    {"show",
     [](QPainter& p) {
       p.setPen(QPen(QColor(0x1f, 0x6f, 0xc0), 2));
       p.setBrush(QColor(0xcf, 0xe8, 0xf7));
       p.drawEllipse(QPointF(16, 16), 13, 13);
       p.setBrush(Qt::NoBrush);
       p.drawEllipse(QPointF(16, 16), 6, 13);
       p.drawLine(3, 16, 29, 16);
       p.drawLine(16, 3, 16, 29);
     }},
    {"reveal",
     [](QPainter& p) {
       QPainterPath eye;
       eye.moveTo(2, 16);
       // The curve only gets halfway to its control point, so the eye spans y = 9 to 23 and the
       // pupil, from 10.5 to 21.5, fits inside it.
       eye.quadTo(16, 2, 30, 16);
       eye.quadTo(16, 30, 2, 16);
       p.setPen(QPen(kInk, 2.5));
       p.setBrush(Qt::white);
       p.drawPath(eye);
       p.setPen(Qt::NoPen);
       p.setBrush(kInk);
       p.drawEllipse(QPointF(16, 16), 5.5, 5.5);
     }},
    // The same eye struck through: the password is shown and a press hides
    // it again. The stroke has a white edge so that it reads on the eye.
    {"conceal",
     [](QPainter& p) {
       QPainterPath eye;
       eye.moveTo(2, 16);
       eye.quadTo(16, 2, 30, 16);
       eye.quadTo(16, 30, 2, 16);
       p.setPen(QPen(kInk, 2.5));
       p.setBrush(Qt::white);
       p.drawPath(eye);
       p.setPen(Qt::NoPen);
       p.setBrush(kInk);
       p.drawEllipse(QPointF(16, 16), 5.5, 5.5);
       // Both strokes follow the same line; the red one is half as wide and leaves 1.75 of white
       // on either side. In the other order the white would cover it.
       p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap));
       p.drawLine(QPointF(6, 27), QPointF(26, 5));
       p.setPen(QPen(QColor(0xc0, 0x30, 0x30), 3.5, Qt::SolidLine, Qt::RoundCap));
       p.drawLine(QPointF(6, 27), QPointF(26, 5));
     }},
};

QImage Icon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Everything below is laid out on a 64-unit grid and drawn anew for each size instead of being
  // shrunk from one picture.
  p.scale(size / 64.0, size / 64.0);
  QLinearGradient g(0, 0, 0, 64);
  g.setColorAt(0, kTeal);
  g.setColorAt(1, kNavy);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  Sheet(p, QRectF(12, 8, 32, 42), kPaper, 4);
  Padlock(p, 40, 38, 24, false);
  return image;
}

// Writes one picture and reports a failure on stderr. A negative quality keeps the writer's
// default for the format.
bool Save(const QImage& image, const QString& path, const char* format, int quality) {
  QImageWriter writer(path, format);
  if (quality >= 0) writer.setQuality(quality);
  if (!writer.write(image)) {
    std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path),
                 qPrintable(writer.errorString()));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(".");
  // The &= below still calls Save after a failure, where && would skip it: one run reports every
  // picture that could not be written, and the exit code is 1 if there was any.
  bool ok = true;
  for (int page = 0; page < 5; ++page)
    ok &= Save(PagePicture(page), QString("%1/page%2.jpg").arg(out).arg(page), "jpg", 88);
  for (const auto& [name, draw] : kButtons) {
    for (int size : {16, 32}) {
      QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
      // A new image is uninitialised, and the drawers paint only their own shapes; the rest must
      // be transparent.
      image.fill(Qt::transparent);
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.scale(size / 32.0, size / 32.0);
      draw(p);
      p.end();
      QString suffix = size == 32 ? "@2x" : "";
      ok &= Save(image, QString("%1/%2%3.png").arg(out, name, suffix), "png", -1);
    }
  }
  for (int size : {16, 32, 48, 64, 128, 256})
    ok &= Save(Icon(size), QString("%1/sealdex-%2.png").arg(out).arg(size), "png", -1);
  return ok ? 0 : 1;
}
