#pragma once

#include <chrono>

#include <qcoro/qcorotask.h>

// Suspends the calling coroutine for at least `duration`; the interface thread stays free.
// A precise timer: the default coarse timers may fire up to 5 % early.
QCoro::Task<> pause(std::chrono::milliseconds duration);
