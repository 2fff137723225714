#include "transfer/DelegateWorkers.h"

DelegateWorkers::DelegateWorkers(int threads) {
    for (int i = 0; i < std::max(1, threads); ++i)
        threads_.emplace_back([this] { run(); });
}

DelegateWorkers::~DelegateWorkers() {
    {
        const std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void DelegateWorkers::post(const std::shared_ptr<Strand>& strand, std::function<void()> call) {
    {
        const std::lock_guard guard(lock_);
        strand->calls.push_back(std::move(call));
        if (strand->queued)
            return;
        strand->queued = true;
        ready_.push_back(strand);
    }
    wake_.notify_one();
}

// One call at a time from the strand at the front; a strand with more calls goes to the back.
void DelegateWorkers::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !ready_.empty(); });
        if (ready_.empty())
            return;
        std::shared_ptr<Strand> strand = std::move(ready_.front());
        ready_.pop_front();
        std::function<void()> call = std::move(strand->calls.front());
        strand->calls.pop_front();
        guard.unlock();
        call();
        call = nullptr; // what it holds goes outside the lock
        guard.lock();
        if (strand->calls.empty()) {
            strand->queued = false;
        } else {
            ready_.push_back(std::move(strand));
            wake_.notify_one();
        }
    }
}
