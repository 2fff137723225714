#pragma once

#include <cstdint>
#include <optional>

#include <QString>

// Everything the launcher shows, as one value. The updater replaces it whole through the
// transitions in updater/Wording.h; views draw it and nothing else.
struct UpdaterState {
    enum class Phase { checking, downloading, installing, ready, waitingForGame, failed };

    // What the last check, update, verification or repair came to; the code decides on this, never
    // on the sentences.
    enum class Outcome {
        running,          // still at work (or not started)
        upToDate,         // the installed build is the latest, whole
        checkFailed,      // the signed manifest couldn't be had (or there is no game home)
        launcherTooOld,   // the latest build needs a newer launcher
        updateUnfinished, // an update (or a first install) ended early
        repairUnfinished, // a repair ended early, or couldn't be made from the server's build
        gameDidNotStart,  // Play failed to start the game
        paused,           // the player paused the download; staging keeps what arrived
    };

    Phase phase = Phase::checking;
    Outcome outcome = Outcome::running;
    // The status tells of something beside the last operation (a page or folder that didn't open),
    // whose outcome stays as it was.
    bool aside = false;
    QString status;
    QString detail;
    double progress = 0;
    QString notes;
    std::optional<std::int64_t> installedBuild;
    bool newLauncherNeeded = false;
    bool canPlay = false;
    // The channel of builds the launcher follows ("beta"); empty for the live builds.
    QString channel;
    // The channel the installed build came from, while the launcher no longer follows it and the
    // live build is still below it: the build stays until a live build passes it.
    QString keptFromChannel;

    bool operator==(const UpdaterState&) const = default;
};

// A check or an update that failed: what "Try again" and an open window's own tries follow.
inline bool failedToUpdate(UpdaterState::Outcome outcome) {
    return outcome == UpdaterState::Outcome::checkFailed ||
           outcome == UpdaterState::Outcome::updateUnfinished;
}

// The names of the phases and outcomes, as the headless modes print a phase and the log both
// (updater/Wording.cpp): "checking", "ready", "upToDate" and so on.
const char* phaseName(UpdaterState::Phase phase);
const char* outcomeName(UpdaterState::Outcome outcome);
