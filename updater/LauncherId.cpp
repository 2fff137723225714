/*
 * Looks in the settings first, then at the id this process holds, and makes a new one only when
 * neither serves. A stored value of the wrong form counts as none.
 */
#include "updater/LauncherId.h"

#include <array>
#include <cstdio>
#include <optional>

#include <QRandomGenerator>

#include "platform/ActivityLog.h"
#include "updater/UserSettings.h"
#include "updater/Wording.h"

namespace {

constexpr auto key = "launcherId";

bool isId(const std::string& text) {
    if (text.size() != 32)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Each word is padded to eight digits, so 0x2a gives "0000002a" and four words give exactly the 32
// lower-case digits isId asks for.
std::string made() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    std::string id;
    for (const quint32 word : words) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", unsigned(word));
        id += hex;
    }
    return id;
}

// The id made in this process that the settings couldn't keep.
std::optional<std::string> unkept;

} // namespace

std::string LauncherId::get() {
    QSettings settings = UserSettings::open();
    const std::string kept = settings.value(key).toString().toStdString();
    if (isId(kept))
        return kept;
    // Without this, each call would make another id and log again while the settings can't be
    // written.
    if (unkept)
        return *unkept;
    const std::string id = made();
    settings.setValue(key, QString::fromStdString(id));
    if (!UserSettings::kept(settings)) {
        unkept = id;
        ActivityLog::write(Wording::launcherIdNotKept(UserSettings::path()).toStdString());
    }
    return id;
}
