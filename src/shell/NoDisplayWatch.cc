// The Qt side of the start-up (shell/Startup.h): holding back Qt's messages
// while the application object is created.
#include "shell/Startup.h"

#include <cstdio>
#include <utility>

#include <QtGlobal>
#include <QString>

#include "platform/Session.h"
#include "platform/Signals.h"

namespace shell {

namespace {

// The watch in force and what Qt said under it. Start-up runs on the one
// thread before any other exists, so plain globals do.
const DisplayNeed* g_need = nullptr;
std::vector<std::pair<QtMsgType, QString>> g_held;
QtMessageHandler g_previous = nullptr;

void WatchMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  (void)context;
  if (type == QtFatalMsg) {
    // Qt's own complaints would only repeat at length what this line says.
    std::string line = NoDisplayMessage(*g_need, platform::EnvironmentValue("DISPLAY"));
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    platform::ExitProcess(1);
  }
  g_held.emplace_back(type, text);
}

}  // namespace

NoDisplayWatch::NoDisplayWatch(const DisplayNeed& need) {
  g_need = &need;
  g_held.clear();
  g_previous = qInstallMessageHandler(WatchMessages);
}

NoDisplayWatch::~NoDisplayWatch() {
  qInstallMessageHandler(g_previous);
  std::vector<std::pair<QtMsgType, QString>> held;
  held.swap(g_held);
  g_need = nullptr;
  QMessageLogContext context;
  for (const auto& [type, text] : held) qt_message_output(type, context, text);
}

}  // namespace shell
