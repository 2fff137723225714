/*
 * Runs posted jobs on threads that share one mutex and one condition variable. post() waits for
 * room, workers take jobs in order and run them unlocked, and finish() waits until the queue is
 * empty and no job is running. The first error empties the queue and is kept, so later calls to
 * post() and finish() rethrow it.
 */
#include "tools/publish/WorkQueue.h"

WorkQueue::WorkQueue(unsigned threads, std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {
    if (threads == 0)
        threads = 1;
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

WorkQueue::~WorkQueue() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        // Jobs not yet started are dropped here; a caller that needs them run must call finish()
        // first.
        jobs_.clear();
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void WorkQueue::rethrowFailure() {
    if (failure_)
        std::rethrow_exception(failure_);
}

void WorkQueue::post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return jobs_.size() < capacity_ || failure_; });
    rethrowFailure();
    jobs_.push_back(std::move(job));
    lock.unlock();
    changed_.notify_all();
}

void WorkQueue::finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return (jobs_.empty() && running_ == 0) || (failure_ && running_ == 0); });
    rethrowFailure();
}

void WorkQueue::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        if (closing_)
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Counted before the lock is released, so finish() can't take an emptied queue for
        // finished work while this job runs.
        ++running_;
        lock.unlock();
        changed_.notify_all();
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        --running_;
        if (error && !failure_) {
            failure_ = error;
            jobs_.clear();
        }
        changed_.notify_all();
    }
}
