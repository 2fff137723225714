#include "updater/Pause.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>

QCoro::Task<> pause(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(&timer, &QTimer::timeout);
}
