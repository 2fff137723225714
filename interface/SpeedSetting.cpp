/*
 * Keeps one number in the user's settings; in both directions, zero and negative values become 0.
 */
#include "interface/SpeedSetting.h"

#include "updater/UserSettings.h"

namespace {
constexpr auto key = "downloadSpeed";
} // namespace

std::int64_t SpeedSetting::read() {
    bool ok = false;
    const qlonglong kept = UserSettings::open().value(key).toLongLong(&ok);
    // A missing or non-numeric value leaves ok false.
    return ok && kept > 0 ? kept : 0;
}

void SpeedSetting::write(std::int64_t bytesPerSecond) {
    QSettings kept = UserSettings::open();
    kept.setValue(key, qlonglong(bytesPerSecond > 0 ? bytesPerSecond : 0));
    kept.sync();
}
