#pragma once

#include <exception>
#include <functional>
#include <thread>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "platform/Parallel.h"
#include "transfer/Completion.h"

// Runs `work` on a thread of its own while the calling coroutine waits on the interface thread,
// which stays free to paint and to take input; `context` is the interface-thread object the
// coroutine resumes through. `work` must own everything it touches: the caller may be gone when
// it ends, and then its result is dropped.
template <typename T> QCoro::Task<T> inBackground(QObject* context, std::function<T()> work) {
    Completion<T> done(context);
    std::thread([done, work = std::move(work)] {
        try {
            done.complete(work());
        } catch (...) {
            done.fail(std::current_exception());
        }
    }).detach();
    co_return co_await done;
}
