/*
 * Finds the settings file in the user's configuration folder, opens it as INI, and tells whether a
 * write reached the disk file.
 */
#include "updater/UserSettings.h"

#include <QStandardPaths>

QString UserSettings::path() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/ZIRN Launcher/settings.ini");
}

QSettings UserSettings::open() {
    return QSettings(path(), QSettings::IniFormat);
}

bool UserSettings::kept(QSettings& settings) {
    settings.sync();
    return settings.status() == QSettings::NoError;
}
