#pragma once

#include <cstdint>
#include <string_view>

#include "BuildSettings.h"

// Settings fixed when the launcher is built.
namespace Release {
inline constexpr std::string_view updatesURL = ZIRN_BUILD_UPDATES_URL;
inline constexpr std::string_view publicKey = ZIRN_BUILD_PUBLIC_KEY;
inline constexpr std::int64_t launcherBuild = ZIRN_BUILD_LAUNCHER_BUILD;
} // namespace Release
