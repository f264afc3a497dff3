// Folders of the user's own, as the desktop conventions place them.
#pragma once

#include <string>

namespace platform {

// The folder for state that outlives a run (logs, histories):
// $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state when
// $HOME is one; ends in "/". Empty when neither is known.
std::string UserStateFolder();

}  // namespace platform
