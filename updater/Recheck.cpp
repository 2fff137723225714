/*
 * Turns the end of one updater operation into the time of the next check. The updater's `changed`
 * signal leads to stateChanged, which stops the timer while an operation runs and, at the first
 * idle state after it, asks RecheckSchedule how long to wait. When the timer fires, due starts a
 * check or waits again; activated can start one sooner. Whether sinceLast_ is valid tells both
 * paths if the last end has been counted.
 */
#include "updater/Recheck.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QStringList>

#include "platform/ActivityLog.h"
#include "platform/Platform.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

using Outcome = UpdaterState::Outcome;

RecheckSchedule::Next RecheckSchedule::ended(bool failed, bool ownCheck) {
    if (!failed)
        failures_ = 0;
    else if (ownCheck)
        ++failures_;
    else
        failures_ = 1;
    // With three pauses, a row of own failures gives retries 1, 2 and 3; the fourth and later ones
    // get the plain interval.
    if (failures_ == 0 || failures_ > intervals_.retries.size())
        return {intervals_.interval, 0};
    return {intervals_.retries[failures_ - 1], failures_};
}

Recheck::Intervals Recheck::configured() {
    Intervals intervals;
    bool ok = false;
    const long long seconds = qEnvironmentVariableIntValue("ZIRN_RECHECK_SECONDS", &ok);
    if (ok && seconds > 0) {
        intervals.interval = std::chrono::seconds(seconds);
        intervals.idle = intervals.interval / 6;
    }
    const QStringList retries =
        qEnvironmentVariable("ZIRN_RETRY_SECONDS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    std::vector<std::chrono::milliseconds> pauses;
    for (const QString& retry : retries) {
        const double pause = retry.trimmed().toDouble(&ok);
        // One bad entry drops the whole list and keeps the default pauses. The negated comparison
        // also rejects NaN.
        if (!ok || !(pause > 0) || pause > 1e6)
            return intervals;
        // 0.0002 s rounds to 0 ms and is raised to 1.
        pauses.push_back(std::chrono::milliseconds(std::max(1LL, std::llround(pause * 1000))));
    }
    if (!pauses.empty())
        intervals.retries = std::move(pauses);
    return intervals;
}

Recheck::Recheck(Updater& updater, Intervals intervals, std::function<bool()> gameRunning)
    : QObject(&updater), updater_(updater), schedule_(std::move(intervals)),
      gameRunning_(gameRunning ? std::move(gameRunning)
                               : [] { return Platform::isApplicationRunning(Updater::gameBundleId); }) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &Recheck::due);
    connect(&updater_, &Updater::changed, this, &Recheck::stateChanged);
    // An updater already idle may send no signal, so the first wait starts here.
    stateChanged();
}

void Recheck::schedule(RecheckSchedule::Next next) {
    next_ = next;
    // Hours apart: a coarse timer is close enough, and wakes the system less.
    timer_.setTimerType(next.wait < std::chrono::minutes(1) ? Qt::PreciseTimer : Qt::VeryCoarseTimer);
    timer_.start(next.wait);
}

void Recheck::stateChanged() {
    if (updater_.busy()) {
        sinceLast_.invalidate();
        timer_.stop();
        return;
    }
    // Further changes while idle must not count the failure twice or push the timer back.
    if (!sinceLast_.isValid()) {
        // An operation has just ended: the next check is an interval from now, or sooner after a
        // failure.
        sinceLast_.start();
        const bool failed = failedToUpdate(updater_.state().outcome);
        const RecheckSchedule::Next next = schedule_.ended(failed, std::exchange(ownCheck_, false));
        if (failed)
            ActivityLog::write(
                Wording::retryPlanned(next.wait, next.retry, schedule_.intervals().retries.size()));
        schedule(next);
    }
}

bool Recheck::allowed() const {
    return !updater_.busy() && updater_.state().outcome != Outcome::paused;
}

void Recheck::check() {
    ownCheck_ = true;
    putOff_ = false;
    updater_.check();
}

void Recheck::due() {
    if (!allowed()) {
        // A busy updater sets the timer again when it ends; a paused download has no such end, so
        // the single-shot timer is restarted here.
        if (!updater_.busy())
            schedule({schedule_.intervals().interval, 0});
        return;
    }
    // Regular checks, with retry 0, go ahead even while the game runs.
    if (next_.retry > 0 && gameRunning_()) {
        // An update would only wait for the game to quit; the try waits instead, as long again. The
        // log tells the first time, not every pause of a long session.
        if (!putOff_)
            ActivityLog::write(Wording::retryPutOff(next_.wait));
        putOff_ = true;
        schedule(next_);
        return;
    }
    check();
}

void Recheck::activated() {
    // The validity test comes first because elapsed() means nothing on an invalid timer.
    if (sinceLast_.isValid() &&
        std::chrono::milliseconds(sinceLast_.elapsed()) >= schedule_.intervals().idle && allowed())
        check();
}
