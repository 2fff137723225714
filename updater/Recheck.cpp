#include "updater/Recheck.h"

#include "updater/Updater.h"

Recheck::Intervals Recheck::configured() {
    Intervals intervals;
    bool ok = false;
    const long long seconds = qEnvironmentVariableIntValue("ZIRN_RECHECK_SECONDS", &ok);
    if (ok && seconds > 0) {
        intervals.interval = std::chrono::seconds(seconds);
        intervals.idle = intervals.interval / 6;
    }
    return intervals;
}

Recheck::Recheck(Updater& updater, Intervals intervals)
    : QObject(&updater), updater_(updater), intervals_(intervals) {
    timer_.setSingleShot(true);
    // Hours apart: a coarse timer is close enough, and wakes the system less.
    timer_.setTimerType(Qt::VeryCoarseTimer);
    if (intervals_.interval < std::chrono::minutes(1))
        timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Recheck::due);
    connect(&updater_, &Updater::changed, this, &Recheck::stateChanged);
    stateChanged();
}

void Recheck::stateChanged() {
    if (updater_.busy()) {
        sinceLast_.invalidate();
        timer_.stop();
        return;
    }
    if (!sinceLast_.isValid()) {
        // An operation has just ended: the next check is an interval from now.
        sinceLast_.start();
        timer_.start(intervals_.interval);
    }
}

bool Recheck::allowed() const {
    return !updater_.busy() && updater_.state().outcome != UpdaterState::Outcome::paused;
}

void Recheck::due() {
    if (allowed())
        updater_.check();
    else if (!updater_.busy())
        timer_.start(intervals_.interval);
}

void Recheck::activated() {
    if (sinceLast_.isValid() && std::chrono::milliseconds(sinceLast_.elapsed()) >= intervals_.idle &&
        allowed())
        updater_.check();
}
