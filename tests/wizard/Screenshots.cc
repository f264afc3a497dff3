// Shows the wizard on the screen and saves a picture of each of its five
// pages, for a person to look at: run under Xvfb at 96 and at 120 dots per
// inch, for example
//   xvfb-run -a -s "-screen 0 1024x768x24" build/tests/wizard_screenshots OUT 96
//   QT_FONT_DPI=120 xvfb-run -a -s "-screen 0 1024x768x24" build/tests/wizard_screenshots OUT 120
#include <cstdio>
#include <string>

#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "shell/Application.h"
#include "base/Paths.h"
#include "wizard/MainFrm.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: wizard_screenshots OUT_DIR NAME [PROGRAM_PATH]\n");
    return 2;
  }
  std::string out = argv[1], name = argv[2];
  // The templates listed are those beside the given program (the build's
  // own by default).
  base::InitPathsFrom(argc > 3 ? argv[3] : SEALDEX_BUILD_DIR "/sealdex");
  std::unique_ptr<shell::TApplication> app = shell::CreateApplication(argc, argv);
  wizard::TMainForm form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  // A page with a long name, chosen as a user would, to see how the names
  // are shortened.
  wizard::SetFileDialogRunner([](wizard::TFileDialog& dialog, QWidget*) {
    dialog.FileName =
        "/home/someone/site/My Very Long Page Name About Holidays In Summer 2024.html";
    return true;
  });
  form.SourceBtn->click();
  for (int page = 0; page < 5; ++page) {
    QTest::qWait(200);
    // The screen's picture is in device pixels; the window's place is not.
    double ratio = form.devicePixelRatioF();
    QRect frame = form.frameGeometry();
    QRect device(QPoint(qRound(frame.x() * ratio), qRound(frame.y() * ratio)),
                 QSize(qRound(frame.width() * ratio), qRound(frame.height() * ratio)));
    QPixmap shot = form.screen()->grabWindow(0).copy(device);
    std::string path = out + "/" + name + "-page" + std::to_string(page) + ".png";
    if (!shot.save(QString::fromStdString(path))) return 1;
    std::printf("%s %dx%d (window %dx%d, device pixel ratio %g)\n", path.c_str(), shot.width(),
                shot.height(), form.width(), form.height(), form.devicePixelRatioF());
    // On through the pages with Enter, so that the last picture shows where
    // the focus is left.
    QTest::keyClick(form.windowHandle(), Qt::Key_Return);
  }
  return 0;
}
