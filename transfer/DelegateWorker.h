#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A thread that runs streaming delegates' calls, in the order they are posted, so that the transfer
// thread only moves bytes while inflating, hashing and writing run beside it. A transfer keeps to
// one worker, which keeps its calls in order.
class DelegateWorker {
public:
    DelegateWorker();
    // Runs whatever is still queued, then ends the thread.
    ~DelegateWorker();
    DelegateWorker(const DelegateWorker&) = delete;
    DelegateWorker& operator=(const DelegateWorker&) = delete;

    // Any thread.
    void post(std::function<void()> job);

private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_; // last: starts once the rest is ready
};
