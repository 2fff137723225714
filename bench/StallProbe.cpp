// zirn-bench-stall: runs one update check like the headless launcher (ZIRN_UPDATES, ZIRN_GAME_DIR)
// with a 5 ms timer on the interface thread, and prints how late the timer fired while the update
// downloaded and while it installed: the interface thread's stalls in each phase.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "updater/Updater.h"

namespace {

constexpr int tickMs = 5;

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Updater updater;
    std::vector<double> downloading;
    // How late the latest tick was of those that the installing phase overlapped, from the last
    // transfer to the ready state, the ones that span the changes into it and out of it included.
    double installingStall = 0;
    QElapsedTimer clock, total;
    // Ticks that span a change of phase are not counted as downloading.
    UpdaterState::Phase tickPhase = updater.state().phase;
    bool phaseChanged = false;
    bool installingSeen = false; // the installing phase ran during this tick
    qint64 installingSince = -1, installingNs = 0;
    QObject::connect(&updater, &Updater::changed, [&] {
        if (updater.state().phase != tickPhase)
            phaseChanged = true;
        if (updater.state().phase == UpdaterState::Phase::installing) {
            installingSeen = true;
            if (installingSince < 0)
                installingSince = total.nsecsElapsed();
        } else if (installingSince >= 0 && installingNs == 0) {
            installingNs = total.nsecsElapsed() - installingSince;
        }
    });
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(tickMs);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const double late = double(clock.nsecsElapsed()) / 1e6 - tickMs;
        clock.restart();
        if (!phaseChanged && tickPhase == UpdaterState::Phase::downloading)
            downloading.push_back(std::max(0.0, late));
        if (installingSeen || tickPhase == UpdaterState::Phase::installing)
            installingStall = std::max(installingStall, late);
        tickPhase = updater.state().phase;
        phaseChanged = false;
        installingSeen = false;
    });
    bool finished = false;
    QTimer::singleShot(0, [&] {
        total.start();
        clock.start();
        timer.start();
        [](Updater& updater, bool& finished) -> QCoro::Task<> {
            QCoro::Task<> checking = updater.check();
            co_await checking;
            finished = true;
            QCoreApplication::quit();
        }(updater, finished);
    });
    app.exec();
    std::printf("phase %s wall_s %.3f ticks %zu stall_p50_ms %.2f stall_p99_ms %.2f stall_max_ms %.2f "
                "installing_s %.3f installing_stall_max_ms %.2f\n",
                phaseName(updater.state().phase), double(total.nsecsElapsed()) / 1e9, downloading.size(),
                percentile(downloading, 0.5), percentile(downloading, 0.99),
                downloading.empty() ? 0.0 : *std::max_element(downloading.begin(), downloading.end()),
                double(installingNs) / 1e9, installingStall);
    return finished && updater.state().phase == UpdaterState::Phase::ready ? 0 : 1;
}
