#include "main/Headless.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "manifest/LauncherError.h"
#include "transfer/Megabytes.h"
#include "updater/Updater.h"

namespace {

void writeLine(const QString& text) {
    const QByteArray line = QByteArrayLiteral("[launcher] ") + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Samples the updater twice a second and prints the status and detail when they changed.
QCoro::Task<> watch(Updater& updater, const bool& cancelled, QString& lastLine) {
    while (!cancelled) {
        const QString line = updater.status() + ' ' + updater.detail();
        if (line != lastLine) {
            writeLine(line);
            lastLine = line;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    }
}

QCoro::Task<> headlessRun() {
    bool cancelled = false;
    try {
        // Lives until the process exits.
        auto* updater = new Updater;
        QString lastLine;
        QCoro::Task<> watcher = watch(*updater, cancelled, lastLine);
        QCoro::Task<> checking = updater->check();
        co_await checking;
        cancelled = true;
        writeLine(QString::fromUtf8(Updater::phaseName(updater->phase())) + QStringLiteral(": ") +
                  updater->status() + ' ' + updater->detail());
        std::fflush(stdout);
        // The watcher may still be parked in its pause; nothing else may run after the final line.
        std::_Exit(updater->phase() == Updater::Phase::ready ? 0 : 1);
    } catch (...) {
        // The check reports its own failures; this is what nothing else caught. A task that ends
        // with an exception would otherwise leave the event loop waiting for ever.
        cancelled = true;
        writeLine(QStringLiteral("failed: Couldn't check for updates. ") +
                  QString::fromStdString(describe(std::current_exception())));
        std::_Exit(1);
    }
}

QString summary(const BuildCheck& check) {
    using Kind = BuildProblem::Kind;
    if (check.problems.empty())
        return QStringLiteral("Game files intact: ") + QString::number(check.files) +
               (check.files == 1 ? QStringLiteral(" file, ") : QStringLiteral(" files, ")) +
               Megabytes(check.bytes) + QStringLiteral(" verified.");
    // Counted by kind, in the order a player reads them.
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::missing, "missing"},
        {Kind::damaged, "damaged"},
        {Kind::unreadable, "unreadable"},
        {Kind::wrongMode, "with wrong permissions"},
        {Kind::notAFile, "not a file"},
        {Kind::linkMissing, "links missing"},
        {Kind::linkElsewhere, "links pointing elsewhere"},
        {Kind::notALink, "not a link"},
        {Kind::folderMissing, "folders missing"},
        {Kind::notAFolder, "not a folder"},
        {Kind::extra, "not part of the game"},
    };
    QStringList counts;
    for (const auto& [kind, name] : kinds) {
        const auto n = std::count_if(check.problems.begin(), check.problems.end(),
                                     [kind](const BuildProblem& problem) { return problem.kind == kind; });
        if (n)
            counts << QString::number(n) + ' ' + QString::fromUtf8(name);
    }
    const auto total = check.problems.size();
    return QString::number(total) +
           (total == 1 ? QStringLiteral(" problem: ") : QStringLiteral(" problems: ")) +
           counts.join(QStringLiteral(", ")) +
           QStringLiteral(". \"zirn-launcher --repair\" fetches what is wrong.");
}

QCoro::Task<> verifyRun() {
    bool cancelled = false;
    try {
        auto* updater = new Updater;
        QObject::connect(updater, &Updater::reported, updater, [](const QString& line) { writeLine(line); });
        QString lastLine;
        int status = 2;
        QString last;
        try {
            QCoro::Task<BuildCheck> verifying = updater->verify();
            // Progress lines only once it runs: with nothing to check, the state is still the check's.
            std::optional<QCoro::Task<>> watcher;
            if (!verifying.isReady())
                watcher.emplace(watch(*updater, cancelled, lastLine));
            const BuildCheck check = co_await verifying;
            status = check.problems.empty() ? 0 : 1;
            last = summary(check);
        } catch (const LauncherError& error) {
            last = QString::fromStdString(error.message);
        }
        cancelled = true;
        writeLine(last);
        std::fflush(stdout);
        std::_Exit(status);
    } catch (...) {
        cancelled = true;
        writeLine(QStringLiteral("The game files couldn't be checked: ") +
                  QString::fromStdString(describe(std::current_exception())));
        std::_Exit(1);
    }
}

QCoro::Task<> repairRun() {
    bool cancelled = false;
    try {
        auto* updater = new Updater;
        QObject::connect(updater, &Updater::reported, updater, [](const QString& line) { writeLine(line); });
        QString lastLine;
        QCoro::Task<> watcher = watch(*updater, cancelled, lastLine);
        QCoro::Task<bool> repairing = updater->repair();
        const bool repaired = co_await repairing;
        cancelled = true;
        writeLine(QString::fromUtf8(Updater::phaseName(updater->phase())) + QStringLiteral(": ") +
                  updater->status() + ' ' + updater->detail());
        std::fflush(stdout);
        std::_Exit(repaired ? 0 : 1);
    } catch (...) {
        cancelled = true;
        writeLine(QStringLiteral("failed: The repair didn't finish. ") +
                  QString::fromStdString(describe(std::current_exception())));
        std::_Exit(1);
    }
}

// The unattended modes' shared frame: the run is a task on the interface thread's loop, and it
// ends the process itself.
[[noreturn]] void runOnLoop(int argc, char** argv, QCoro::Task<> (*run)()) {
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, [run] { run(); });
    app.exec();
    std::fflush(stdout);
    std::_Exit(1);
}

} // namespace

void runHeadless(int argc, char** argv) {
    runOnLoop(argc, argv, headlessRun);
}
void runVerify(int argc, char** argv) {
    runOnLoop(argc, argv, verifyRun);
}
void runRepair(int argc, char** argv) {
    runOnLoop(argc, argv, repairRun);
}
