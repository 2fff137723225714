#pragma once

#include <QSettings>
#include <QString>

// The player's settings, kept between runs in $XDG_CONFIG_HOME/ZIRN Launcher/settings.ini (by
// default ~/.config): the download speed, the channel followed and the launcher's own id.
namespace UserSettings {
// The file as the environment names it now (a test may point XDG_CONFIG_HOME elsewhere).
QString path();
// The settings in that file, read as they are now; a value set is kept by sync().
QSettings open();
// Whether a sync() of `settings` reached the file.
bool kept(QSettings& settings);
} // namespace UserSettings
