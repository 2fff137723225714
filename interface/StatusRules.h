#pragma once

#include <QString>

#include "interface/Color.h"
#include "updater/Updater.h"

// What the bottom bar shows for a state of the updater.
namespace StatusRules {
Color statusColor(Updater::Phase phase);
bool showsProgress(Updater::Phase phase);
bool playEnabled(Updater::Phase phase, bool canPlay);
// After a failure, whatever the phase: the headlines that follow one begin with these words.
bool showsTryAgain(Updater::Phase phase, const QString& status);
// "Verify and repair game files…" is offered while no check or update runs.
bool repairAvailable(Updater::Phase phase);
bool showsDownloadPage(Updater::Phase phase, bool newLauncherNeeded, bool buildInstalled);
} // namespace StatusRules
