// What the wizard presets that the command line needs to know as well,
// without any window toolkit.
#pragma once

namespace wizard {

// The password the wizard starts with. Source hiding relies on it: the
// "Source Hide" template's page opens with this password, and page 2 tells
// the user so.
inline constexpr const char* kPresetPassword = "bramble";
inline constexpr const char* kSourceHideTemplate = "Source Hide";

}  // namespace wizard
