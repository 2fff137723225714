#pragma once

#include <exception>
#include <functional>
#include <thread>
#include <vector>

#include <QObject>
#include <qcoro/qcorotask.h>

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

// The threads of a step that keeps the processor busy (hashing, placing files, asking for
// attributes, removing folders): one per core, and never fewer than two.
unsigned coreThreads();

// Calls `each(i, thread)` for every i below `count`, on `threads` threads taking the next index in
// turn (the calling thread is thread 0; `thread` lets a caller keep a buffer per thread). After an
// exception no call starts; once all have ended, the exception of the lowest index is rethrown, as
// if the calls had been made one by one.
void forEachInParallel(std::size_t count, unsigned threads,
                       const std::function<void(std::size_t index, unsigned thread)>& each);

// The same for indices gathered in groups: a thread takes the next whole group and makes its calls
// in the group's order, so that no two threads work on one group at once. After an exception at
// index i no call for an index above i starts; once all have ended, the exception of the lowest
// index is rethrown, the one that the calls made one by one in index order would have met first.
void forEachGroupInParallel(const std::vector<std::vector<std::size_t>>& groups, unsigned threads,
                            const std::function<void(std::size_t index, unsigned thread)>& each);
