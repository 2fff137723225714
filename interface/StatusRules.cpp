#include "interface/StatusRules.h"

#include "interface/Theme.h"
#include "updater/Wording.h"

namespace StatusRules {

Color statusColor(UpdaterState::Phase phase) {
    return phase == UpdaterState::Phase::failed ? Theme::bad : Theme::text;
}

bool showsProgress(UpdaterState::Phase phase) {
    return phase == UpdaterState::Phase::downloading || phase == UpdaterState::Phase::installing;
}

bool playEnabled(UpdaterState::Phase phase, bool canPlay) {
    return canPlay && phase == UpdaterState::Phase::ready;
}

bool showsTryAgain(UpdaterState::Phase phase, const QString& status) {
    return phase == UpdaterState::Phase::failed || Wording::followsFailure(status);
}

bool showsDownloadPage(UpdaterState::Phase phase, bool newLauncherNeeded, bool buildInstalled) {
    return newLauncherNeeded || (phase == UpdaterState::Phase::failed && !buildInstalled);
}

} // namespace StatusRules

bool StatusRules::repairAvailable(UpdaterState::Phase phase) {
    return phase == UpdaterState::Phase::ready || phase == UpdaterState::Phase::failed;
}
