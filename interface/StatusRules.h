#pragma once

#include <QString>

#include "interface/Color.h"
#include "updater/UpdaterState.h"

// What the bottom bar shows for a state of the updater.
namespace StatusRules {
Color statusColor(UpdaterState::Phase phase);
bool showsProgress(UpdaterState::Phase phase);
bool playEnabled(UpdaterState::Phase phase, bool canPlay);
// In the failed phase, and after a failure whatever the phase (as its headline tells).
bool showsTryAgain(UpdaterState::Phase phase, const QString& status);
// "Verify and repair game files…" is offered while no check or update runs.
bool repairAvailable(UpdaterState::Phase phase);
bool showsDownloadPage(UpdaterState::Phase phase, bool newLauncherNeeded, bool buildInstalled);
} // namespace StatusRules
