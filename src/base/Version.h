// The program's name and version as its windows and usage text show them.
// The version number and the bug-report address come from the build
// (CMake's project version, the SEALDEX_SUPPORT_ADDRESS setting), so that a
// release changes them in one place.
#pragma once

namespace base {

inline constexpr const char* kVersionText = "Orvane Sealdex " SEALDEX_VERSION;

}  // namespace base
