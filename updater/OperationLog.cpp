/*
 * Writes the course of the updater's operations to the activity log: a Timed logs the beginning
 * when constructed and the duration when destroyed, and stateChanged logs the states between. They
 * share a plain counter of nesting, so Timed objects must not be made or destroyed on several
 * threads at once.
 */
#include "updater/OperationLog.h"

#include <cstdio>
#include <string>

#include "platform/ActivityLog.h"
#include "transfer/RequestLog.h"
#include "updater/Updater.h"

namespace OperationLog {

namespace {

// Operations under way, the outermost first; they nest (a repair verifies, a check updates).
int depth = 0;

std::string said(const UpdaterState& state) {
    std::string text = phaseName(state.phase) + std::string(": ") + state.status.toStdString();
    if (!state.detail.isEmpty())
        text += " \u00B7 " + state.detail.toStdString();
    return text;
}

} // namespace

Timed::Timed(const char* name, const Updater& updater)
    : name_(name), start_(std::chrono::steady_clock::now()) {
    // Tests the depth before this operation: 0 is the outermost. A nested one doesn't connect, or
    // each report would be logged twice.
    if (depth++ > 0) {
        ActivityLog::write(std::string(name_) + " begins");
        return;
    }
    ActivityLog::write(std::string(name_) + " begins: game home " + updater.home().string() +
                       ", update server " + RequestLog::shownURL(updater.updates().toStdString()));
    reports_ = QObject::connect(&updater, &Updater::reported, [name](const QString& line) {
        ActivityLog::write(std::string(name) + " reports: " + line.toStdString());
    });
}

Timed::~Timed() {
    --depth;
    // For a nested operation this is an empty connection, and disconnecting it does nothing.
    QObject::disconnect(reports_);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.3f s", seconds);
    ActivityLog::write(std::string(name_) + " ends after " + took);
}

void stateChanged(const UpdaterState& before, const UpdaterState& after) {
    // A change of detail alone writes nothing, and a change to running is logged only if phase or
    // status changed too.
    if (after.outcome != before.outcome && after.outcome != UpdaterState::Outcome::running)
        ActivityLog::write(std::string("outcome ") + outcomeName(after.outcome) + ", " + said(after));
    else if (after.phase != before.phase || after.status != before.status)
        ActivityLog::write("state " + said(after));
}

} // namespace OperationLog
