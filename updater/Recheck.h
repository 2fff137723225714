#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class Updater;

// When an open window looks again, from how its checks ended; no clock of its own. After a check or
// update that failed (an outage, a server that answered wrong) it tries again after growing pauses,
// then every `interval` as after any other check. A failed check that the schedule itself asked
// for takes the next pause; one that anybody else started (the player's "Try again", the first
// check) starts from the first pause again; one that went well starts the count over.
class RecheckSchedule {
public:
    struct Intervals {
        std::chrono::milliseconds interval{std::chrono::hours(6)};
        std::chrono::milliseconds idle{std::chrono::hours(1)};
        // The pauses before each try after a failure, in order; then `interval`.
        std::vector<std::chrono::milliseconds> retries{std::chrono::seconds(30), std::chrono::minutes(1),
                                                       std::chrono::minutes(2), std::chrono::minutes(5),
                                                       std::chrono::minutes(15)};
    };

    // When the next check is due: after `wait`; `retry` is the try it will be after a failure (1 for
    // the first), 0 for the regular check.
    struct Next {
        std::chrono::milliseconds wait;
        std::size_t retry = 0;
        bool operator==(const Next&) const = default;
    };

    explicit RecheckSchedule(Intervals intervals) : intervals_(std::move(intervals)) {}

    // An operation has ended, `failed` (a check or an update that didn't finish) or not; `ownCheck`
    // when it was the check this schedule made due.
    Next ended(bool failed, bool ownCheck);

    const Intervals& intervals() const { return intervals_; }

private:
    Intervals intervals_;
    std::size_t failures_ = 0; // in a row
};

// Keeps an open window current: a new check every `interval` after the last one ended, and one when
// the window is activated after `idle` without a check; after a failed check or update, sooner, as
// RecheckSchedule says, but never while the game runs. Never while a check, update or repair runs,
// nor over a download the player paused (Resume is theirs to press). Each try after a failure is
// told in the log beforehand. Lives on the interface thread.
class Recheck : public QObject {
public:
    using Intervals = RecheckSchedule::Intervals;
    // Six hours and one, and the pauses after a failure. ZIRN_RECHECK_SECONDS shortens the interval
    // (for tests), and the idle time with it, to a sixth of it; ZIRN_RETRY_SECONDS replaces the
    // pauses with its list of seconds ("0.2,0.5,1").
    static Intervals configured();

    // `gameRunning` tells whether the game runs now (by default, asks the system).
    Recheck(Updater& updater, Intervals intervals, std::function<bool()> gameRunning = {});

    // The window was activated.
    void activated();

private:
    void stateChanged();
    void due();
    bool allowed() const;
    void check();
    void schedule(RecheckSchedule::Next next);

    Updater& updater_;
    RecheckSchedule schedule_;
    std::function<bool()> gameRunning_;
    QTimer timer_;
    QElapsedTimer sinceLast_;      // since the last operation ended; invalid while one runs
    RecheckSchedule::Next next_{}; // what the timer waits for
    bool ownCheck_ = false;        // the operation under way is a check this made
    bool putOff_ = false;          // the try due was put off while the game runs, and the log told
};
