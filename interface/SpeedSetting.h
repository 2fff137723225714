#pragma once

#include <cstdint>

// The download speed the player chose, kept between runs in the user's settings
// ($XDG_CONFIG_HOME/ZIRN Launcher/settings.ini): bytes a second, 0 for no limit.
namespace SpeedSetting {
// What was chosen last; 0 when nothing usable was kept.
std::int64_t read();
void write(std::int64_t bytesPerSecond);
} // namespace SpeedSetting
