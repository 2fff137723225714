#include "main/Headless.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "manifest/LauncherError.h"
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

} // namespace

void runHeadless(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, [] { headlessRun(); });
    app.exec();
    std::fflush(stdout);
    std::_Exit(1);
}
