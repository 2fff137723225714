#pragma once

#include <QString>

#include "interface/Color.h"
#include "updater/UpdaterState.h"

// What the bottom bar shows for a state of the updater.
namespace StatusRules {
// The failed phase's colour; a paused download is no failure, whatever its phase.
Color statusColor(const UpdaterState& state);
bool showsProgress(UpdaterState::Phase phase);
bool playEnabled(UpdaterState::Phase phase, bool canPlay);
// In the failed phase, and after a check or an update that failed whatever the phase, unless the
// status has told of something else since (a page that didn't open); a paused download offers
// "Resume" in its place.
bool showsTryAgain(const UpdaterState& state);
// "Resume" goes on with a paused download.
bool showsResume(const UpdaterState& state);
// When a newer launcher is needed, and in the failed phase with no game installed (none to
// play, so the download page may be the way on); a paused download needs none.
bool showsDownloadPage(const UpdaterState& state);
// "Verify and repair game files…" is offered while no check or update runs.
bool repairAvailable(UpdaterState::Phase phase);
// "Pause download" is offered while the download runs (never once the install has begun).
bool pauseAvailable(UpdaterState::Phase phase);
} // namespace StatusRules
