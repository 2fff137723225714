/*
 * Answers what to show or allow from the updater's state alone, without changing it. A paused
 * download is told by its outcome, not its phase, and is tested separately so that it gets neither
 * the failure colour nor the link to try again.
 */
#include "interface/StatusRules.h"

#include "interface/Theme.h"

namespace StatusRules {

namespace {
bool paused(const UpdaterState& state) {
    return state.outcome == UpdaterState::Outcome::paused;
}
} // namespace

Color statusColor(const UpdaterState& state) {
    return state.phase == UpdaterState::Phase::failed && !paused(state) ? Theme::bad : Theme::text;
}

bool showsProgress(UpdaterState::Phase phase) {
    return phase == UpdaterState::Phase::downloading || phase == UpdaterState::Phase::installing;
}

bool playEnabled(UpdaterState::Phase phase, bool canPlay) {
    return canPlay && phase == UpdaterState::Phase::ready;
}

bool showsTryAgain(const UpdaterState& state) {
    if (paused(state))
        return false;
    // A failed update in the ready phase offers the link only until aside is set; in the failed
    // phase aside makes no difference.
    return state.phase == UpdaterState::Phase::failed || (failedToUpdate(state.outcome) && !state.aside);
}

bool showsResume(const UpdaterState& state) {
    return paused(state);
}

// newLauncherNeeded is enough by itself; the other conditions count only without it.
bool showsDownloadPage(const UpdaterState& state) {
    return state.newLauncherNeeded ||
           (state.phase == UpdaterState::Phase::failed && !state.installedBuild && !paused(state));
}

bool repairAvailable(UpdaterState::Phase phase) {
    return phase == UpdaterState::Phase::ready || phase == UpdaterState::Phase::failed;
}

bool pauseAvailable(UpdaterState::Phase phase) {
    return phase == UpdaterState::Phase::downloading;
}

} // namespace StatusRules
