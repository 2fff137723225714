#pragma once

#include <optional>
#include <string>
#include <string_view>

// The channel of builds the player chose in the window ("beta"), kept in the player's settings
// (updater/UserSettings); none for the live builds.
namespace ChannelSetting {
// The channel the window's "Beta builds" follows.
inline constexpr std::string_view beta = "beta";
// What was chosen last; none when nothing, or nothing that is a channel's name, was kept.
std::optional<std::string> read();
// Keeps the choice; false when the settings couldn't be written.
bool write(const std::optional<std::string>& channel);
} // namespace ChannelSetting
