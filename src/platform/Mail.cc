#include "platform/Mail.h"

#include "platform/Desktop.h"
#include "platform/Process.h"

namespace platform {

bool ComposeMail(const std::string& address, const std::string& subject, const std::string& body) {
  // xdg-email ends every line of the body with CR LF itself; a CR LF handed
  // to it would arrive as CR CR LF.
  std::string lines;
  lines.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    lines += body[i];
  }
  // Subject and body go as the values of their options, so neither can be
  // taken for an option of xdg-email.
  int code = -1;
  switch (RunProgramFor({"xdg-email", "--subject", subject, "--body", lines, address},
                        kDesktopOpenGraceMs, code)) {
    case RunOutcome::Exited:
      return code == 0;
    case RunOutcome::StillRunning:
      return true;
    case RunOutcome::NotStarted:
      break;
  }
  return false;
}

}  // namespace platform
