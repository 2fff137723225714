#include "interface/SpeedSetting.h"

#include <QSettings>

namespace {

constexpr auto key = "downloadSpeed";

QSettings settings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("ZIRN Launcher"),
                     QStringLiteral("settings"));
}

} // namespace

std::int64_t SpeedSetting::read() {
    bool ok = false;
    const qlonglong kept = settings().value(key).toLongLong(&ok);
    return ok && kept > 0 ? kept : 0;
}

void SpeedSetting::write(std::int64_t bytesPerSecond) {
    QSettings kept = settings();
    kept.setValue(key, qlonglong(bytesPerSecond > 0 ? bytesPerSecond : 0));
    kept.sync();
}
