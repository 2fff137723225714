#pragma once

#include <string>

// This launcher's own id: 32 random hexadecimal digits made once and kept in the player's settings
// (updater/UserSettings). It decides only whether the launcher is among a staged rollout's share
// (updater/RolloutShare) and is never sent anywhere. Where the settings can't be written, the id
// made lives as long as the process, and the log says so once.
namespace LauncherId {
std::string get();
} // namespace LauncherId
