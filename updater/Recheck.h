#pragma once

#include <chrono>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class Updater;

// Keeps an open window current: a new check every `interval` after the last one ended, and one when
// the window is activated after `idle` without a check; never while a check, update or repair runs,
// nor over a download the player paused (Resume is theirs to press). Lives on the interface thread.
class Recheck : public QObject {
public:
    struct Intervals {
        std::chrono::milliseconds interval{std::chrono::hours(6)};
        std::chrono::milliseconds idle{std::chrono::hours(1)};
    };
    // Six hours and one; ZIRN_RECHECK_SECONDS shortens the interval (for tests), and the idle time
    // with it, to a sixth of it.
    static Intervals configured();

    Recheck(Updater& updater, Intervals intervals);

    // The window was activated.
    void activated();

private:
    void stateChanged();
    void due();
    bool allowed() const;

    Updater& updater_;
    Intervals intervals_;
    QTimer timer_;
    QElapsedTimer sinceLast_; // since the last operation ended; invalid while one runs
};
