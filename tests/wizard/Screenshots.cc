// Shows the wizard on the screen and saves a picture of each of its five
// pages, for a person to look at: run under Xvfb at 96 and at 120 dots per
// inch, for example
//   xvfb-run -a -s "-screen 0 1024x768x24" build/tests/wizard_screenshots OUT 96
//   QT_FONT_DPI=120 xvfb-run -a -s "-screen 0 1024x768x24" build/tests/wizard_screenshots OUT 120
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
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
  // are shortened; it is a real page, so that Create can lock it and the
  // Last Step show its result.
  const std::string site = out + "/site-" + name;
  std::filesystem::create_directories(site + "/summer holidays");
  const std::string page = site + "/summer holidays/My Very Long Page Name About Holidays In Summer 2024.html";
  std::filesystem::remove(page);
  std::filesystem::remove(site + "/summer holidays/My Very Long Page Name About Holidays In Summer 2024_original.html");
  { std::ofstream(page) << "<p>Summer</p>\n"; }
  wizard::SetFileDialogRunner([page](wizard::TFileDialog& dialog, QWidget*) {
    dialog.FileName = page;
    return true;
  });
  form.SourceBtn->click();
  auto shoot = [&](const std::string& which) {
    QTest::qWait(200);
    // The screen's picture is in device pixels; the window's place is not.
    double ratio = form.devicePixelRatioF();
    QRect frame = form.frameGeometry();
    QRect device(QPoint(qRound(frame.x() * ratio), qRound(frame.y() * ratio)),
                 QSize(qRound(frame.width() * ratio), qRound(frame.height() * ratio)));
    QPixmap shot = form.screen()->grabWindow(0).copy(device);
    std::string path = out + "/" + name + "-" + which + ".png";
    if (!shot.save(QString::fromStdString(path))) return false;
    std::printf("%s %dx%d (window %dx%d, device pixel ratio %g)\n", path.c_str(), shot.width(),
                shot.height(), form.width(), form.height(), form.devicePixelRatioF());
    return true;
  };
  for (int number = 0; number < 5; ++number) {
    // Step Two with a short password typed, to show its warning.
    if (number == 2) QTest::keyClicks(form.PassEdit, "summer");
    if (!shoot("page" + std::to_string(number))) return 1;
    // On through the pages with Enter, so that the last picture shows where
    // the focus is left.
    QTest::keyClick(form.windowHandle(), Qt::Key_Return);
  }
  // The Last Step after Create, with Plain Password (the one whose result
  // says most), and the source-hide choice on Step Two.
  form.TemplatesComboBox->setCurrentIndex(form.TemplatesComboBox->findText("Plain Password"));
  form.CrBtn->click();
  if (!shoot("page4-locked")) return 1;
  form.PrevBtn->click();
  form.PrevBtn->click();
  form.RadioButtonSrc->click();
  if (!shoot("page2-source-hide")) return 1;
  return 0;
}
