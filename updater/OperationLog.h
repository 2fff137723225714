#pragma once

#include <chrono>

#include <QMetaObject>

#include "updater/UpdaterState.h"

class Updater;

// The log's lines on the updater's work (platform/ActivityLog): each operation with how long it
// took, each state worth a line, and the lines an operation reports. Interface thread only.
namespace OperationLog {

// An operation of the updater for as long as it lives: "check begins" when made, "check ends after
// 1.234 s" when it goes. The outermost one of a run (a check, verify or repair that a player or an
// unattended run started) also names the game home and the update server, and logs each line the
// updater reports meanwhile.
class Timed {
public:
    Timed(const char* name, const Updater& updater);
    ~Timed();
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

private:
    const char* name_;
    std::chrono::steady_clock::time_point start_;
    QMetaObject::Connection reports_;
};

// A replacement of the updater's state, logged when it ends an operation (the outcome, with its
// phase, status and detail) or enters another phase or status; progress alone is not.
void stateChanged(const UpdaterState& before, const UpdaterState& after);

} // namespace OperationLog
