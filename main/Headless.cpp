#include "main/Headless.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "manifest/LauncherError.h"
#include "platform/ActivityLog.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

namespace {

void writeLine(const QString& text) {
    const QByteArray line = QByteArrayLiteral("[launcher] ") + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Samples the updater twice a second and prints its state when it changed.
QCoro::Task<> watch(Updater& updater, const bool& cancelled, QString& lastLine) {
    while (!cancelled) {
        const QString line = Wording::progressLine(updater.state());
        if (line != lastLine) {
            writeLine(line);
            lastLine = line;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    }
}

// How an unattended run ended: its exit status and its last line.
struct Ending {
    int status;
    QString line;
};

// One unattended run: an operation of the updater, its lines printed as they come.
struct Unattended {
    Wording::Run run;
    // Whether the state is printed from the start, or only once the operation is under way (a
    // verification that can't begin has no progress to show).
    bool watchFromStart;
    QCoro::Task<Ending> (*operation)(Updater& updater);
    // Bytes a second for the downloads, 0 for no limit.
    std::int64_t speedLimit = 0;
    // The channel of builds followed for this run, if one is given.
    std::optional<std::string> channel;
};

QCoro::Task<Ending> checkAndUpdate(Updater& updater) {
    QCoro::Task<> checking = updater.check();
    co_await checking;
    co_return Ending{updater.state().phase == UpdaterState::Phase::ready ? 0 : 1,
                     Wording::finalLine(updater.state())};
}

QCoro::Task<Ending> verifyGame(Updater& updater) {
    try {
        QCoro::Task<BuildCheck> verifying = updater.verify();
        const BuildCheck check = co_await verifying;
        co_return Ending{check.problems.empty() ? 0 : 1, Wording::verifySummary(check)};
    } catch (const LauncherError& error) {
        co_return Ending{2, QString::fromStdString(error.message)};
    }
}

QCoro::Task<Ending> repairGame(Updater& updater) {
    QCoro::Task<bool> repairing = updater.repair();
    const bool repaired = co_await repairing;
    // Unlike a check's run, not the phase: a game that can still be played (ready) after a check
    // that failed, or an update the launcher is too old for, was not repaired.
    const bool whole = repaired && updater.state().outcome == UpdaterState::Outcome::upToDate;
    co_return Ending{whole ? 0 : 1, Wording::finalLine(updater.state())};
}

QCoro::Task<> runUnattended(Unattended how) {
    bool cancelled = false;
    try {
        // Lives until the process exits.
        auto* updater = new Updater;
        if (how.speedLimit > 0) {
            updater->setSpeedLimit(how.speedLimit);
            ActivityLog::write("downloads limited to " + std::to_string(updater->speedLimit()) +
                               " bytes a second");
        }
        if (how.channel) {
            updater->setChannel(how.channel);
            ActivityLog::write("following the channel " + *how.channel);
        }
        QObject::connect(updater, &Updater::reported, updater, [](const QString& line) { writeLine(line); });
        QString lastLine;
        std::optional<QCoro::Task<>> watcher;
        if (how.watchFromStart)
            watcher.emplace(watch(*updater, cancelled, lastLine));
        QCoro::Task<Ending> running = how.operation(*updater);
        if (!watcher && !running.isReady())
            watcher.emplace(watch(*updater, cancelled, lastLine));
        const Ending ending = co_await running;
        cancelled = true;
        writeLine(ending.line);
        ActivityLog::write("ends with status " + std::to_string(ending.status) + ": " +
                           ending.line.toStdString());
        // The watcher may still be parked in its pause; nothing else may run after the last line.
        std::_Exit(ending.status);
    } catch (...) {
        // The operations report their own failures; this is what nothing else caught. A task that
        // ends with an exception would otherwise leave the event loop waiting for ever.
        cancelled = true;
        const QString line =
            Wording::unexpectedFailure(how.run, QString::fromStdString(describe(std::current_exception())));
        writeLine(line);
        ActivityLog::write("ends with status 1: " + line.toStdString());
        std::_Exit(1);
    }
}

// The unattended modes' shared frame: the run is a task on the interface thread's loop, and it
// ends the process itself.
[[noreturn]] void runOnLoop(int argc, char** argv, Unattended how) {
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, [how] { runUnattended(how); });
    app.exec();
    std::fflush(stdout);
    std::_Exit(1);
}

} // namespace

void runHeadless(int argc, char** argv, std::int64_t speedLimit, std::optional<std::string> channel) {
    runOnLoop(argc, argv, {Wording::Run::check, true, checkAndUpdate, speedLimit, std::move(channel)});
}
void runVerify(int argc, char** argv) {
    runOnLoop(argc, argv, {Wording::Run::verify, false, verifyGame, 0, std::nullopt});
}
void runRepair(int argc, char** argv, std::int64_t speedLimit, std::optional<std::string> channel) {
    runOnLoop(argc, argv, {Wording::Run::repair, true, repairGame, speedLimit, std::move(channel)});
}
