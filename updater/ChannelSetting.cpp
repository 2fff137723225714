#include "updater/ChannelSetting.h"

#include "manifest/ServerLayout.h"
#include "updater/UserSettings.h"

namespace {
constexpr auto key = "channel";
} // namespace

std::optional<std::string> ChannelSetting::read() {
    const std::string kept = UserSettings::open().value(key).toString().toStdString();
    if (!ServerLayout::isChannelName(kept))
        return std::nullopt;
    return kept;
}

bool ChannelSetting::write(const std::optional<std::string>& channel) {
    QSettings settings = UserSettings::open();
    if (channel)
        settings.setValue(key, QString::fromStdString(*channel));
    else
        settings.remove(key);
    return UserSettings::kept(settings);
}
