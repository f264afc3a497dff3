// report_screenshot OUT.png: the error dialog as a report shows it, with a
// realistic trace, saved as a picture for a person to look at. Run it on a
// real or virtual screen:
//   xvfb-run -s "-screen 0 1024x768x24" build/tests/report_screenshot dialog.png
#include <cstdio>

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include "crash/ErrorDialog.h"
#include "crash/ExceptionReport.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: report_screenshot OUT.png\n");
    return 2;
  }
  QApplication app(argc, argv);
  std::string fatal = crash::FatalErrorText("Invalid data type for ''", "QPushButton",
                                     "ERegistryException", "/opt/sealdex/lib/sealdex/sealdex.ERR");
  std::string trace =
      "Stack trace:\r\nPhysical Logical  Unit  (######) Routine\r\n"
      "000055D0C0DE2180 00000000001B1180 src/shell/Opener.cc (  112) Opener.GetBrowserCommand()\r\n"
      "000055D0C0DE2311 00000000001B1311 src/shell/Opener.cc (  141) Opener.OpenDocument("
      "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)\r\n"
      "000055D0C0DA9A27 00000000001A8A27 src/wizard/MainFrm.cc (  604) "
      "MainFrm.TMainForm::ShowBtnClick()\r\n"
      "00007F3A12345678 FFFFD5D05154CA78 .";
  crash::TErrorDialog dialog(nullptr, fatal, trace);
  dialog.show();
  QTimer::singleShot(500, [&] {
    bool saved = dialog.grab().save(QString::fromLocal8Bit(argv[1]));
    app.exit(saved ? 0 : 1);
  });
  return app.exec();
}
