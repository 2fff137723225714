#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Threads that run streaming delegates' calls, so that the transfer thread only moves bytes while
// inflating, hashing and writing run beside it. Each transfer has a strand: its calls run in the
// order they were posted, one at a time, on whichever worker is free. A free worker takes the
// strand that has waited longest, so the work spreads evenly however heavy each transfer is.
class DelegateWorkers {
public:
    struct Strand {
        std::deque<std::function<void()>> calls;
        bool queued = false; // waiting for a worker, or running on one
    };

    explicit DelegateWorkers(int threads);
    // Runs whatever is still posted, then ends the threads.
    ~DelegateWorkers();
    DelegateWorkers(const DelegateWorkers&) = delete;
    DelegateWorkers& operator=(const DelegateWorkers&) = delete;

    // Any thread.
    void post(const std::shared_ptr<Strand>& strand, std::function<void()> call);

private:
    void run();

    std::mutex lock_; // guards everything below, and every strand's fields
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Strand>> ready_;
    bool stopping_ = false;
    std::vector<std::thread> threads_; // last: they start once the rest is ready
};
