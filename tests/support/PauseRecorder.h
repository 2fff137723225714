#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "updater/Updater.h"

// Stands in for the updater's pause: records every pause it is asked for, lets the test act at
// that moment, and waits only a few milliseconds of real time, so that a test sees what the
// updater waits for without waiting for it.
class PauseRecorder {
public:
    // Installs itself in `updater`.
    explicit PauseRecorder(Updater& updater);

    // Every pause asked for, in order.
    std::vector<std::chrono::milliseconds> asked;
    // Called at each pause before it waits.
    std::function<void(std::chrono::milliseconds)> onPause;
};
