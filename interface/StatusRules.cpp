#include "interface/StatusRules.h"

#include "interface/Theme.h"

namespace StatusRules {

Color statusColor(Updater::Phase phase) {
    return phase == Updater::Phase::failed ? Theme::bad : Theme::text;
}

bool showsProgress(Updater::Phase phase) {
    return phase == Updater::Phase::downloading || phase == Updater::Phase::installing;
}

bool playEnabled(Updater::Phase phase, bool canPlay) {
    return canPlay && phase == Updater::Phase::ready;
}

bool showsTryAgain(Updater::Phase phase, const QString& status) {
    return phase == Updater::Phase::failed || status.startsWith(QStringLiteral("The update didn't")) ||
           status.startsWith(QStringLiteral("Couldn't"));
}

bool showsDownloadPage(Updater::Phase phase, bool newLauncherNeeded, bool buildInstalled) {
    return newLauncherNeeded || (phase == Updater::Phase::failed && !buildInstalled);
}

} // namespace StatusRules

bool StatusRules::repairAvailable(Updater::Phase phase) {
    return phase == Updater::Phase::ready || phase == Updater::Phase::failed;
}
