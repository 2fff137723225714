#include "updater/Pause.h"

#include <QTimer>
#include <qcoro/qcorotimer.h>

QCoro::Task<> pause(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    // Awaits the timer itself, not qCoro(&timer, &QTimer::timeout): Qt hands a queued private
    // signal's tag to the slot as a null reference, which UndefinedBehaviorSanitizer rejects.
    co_await timer;
}
