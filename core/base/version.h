// The program's version, one for every program of the build (the desktop
// program's About block, `play --version`). It reaches the interface and
// users' reports: change it only with a release.
#pragma once

#include <string_view>

namespace thandrosil {

inline constexpr std::string_view kAppVersion = "0.2.0-rc.1";

}  // namespace thandrosil
