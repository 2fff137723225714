#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A fixed set of worker threads fed through a bounded queue: the producer waits while the queue
// is full, so work is never queued much faster than it is done. The first job that throws stops
// the rest; post() and finish() rethrow its error.
class WorkQueue {
public:
    WorkQueue(unsigned threads, std::size_t capacity);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void post(std::function<void()> job);
    // Waits until every posted job has run.
    void finish();

private:
    void work();
    void rethrowFailure();

    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::size_t running_ = 0;
    bool closing_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};
