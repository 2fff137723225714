#pragma once

#include <cstdint>
#include <string_view>

#include "BuildSettings.h"

// Settings fixed when the launcher is built.
namespace Release {
inline constexpr std::string_view updatesURL = ZIRN_BUILD_UPDATES_URL;
inline constexpr std::string_view publicKey = ZIRN_BUILD_PUBLIC_KEY;
inline constexpr std::int64_t launcherBuild = ZIRN_BUILD_LAUNCHER_BUILD;
// The root key that signs the server's list of release keys (Base64), empty for a launcher built
// without one, which trusts only publicKey. In a file of its own (manifest/RootKey.cpp), so that a
// test launcher can be linked with a root key of its own instead.
std::string_view rootKey();
} // namespace Release
