#include "platform/Parallel.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// The failure of the lowest index among the calls that failed.
class LowestFailure {
public:
    // Keeps the exception being handled when `index` is the lowest so far.
    void record(std::size_t index) {
        const std::lock_guard guard(lock_);
        if (index < index_) {
            index_ = index;
            failure_ = std::current_exception();
        }
        lowest = index_;
    }
    // Once every thread has ended.
    void rethrow() const {
        if (failure_)
            std::rethrow_exception(failure_);
    }
    std::atomic<std::size_t> lowest{none}; // read without the lock, to skip what needn't start

private:
    std::mutex lock_; // guards index_ and failure_
    std::size_t index_ = none;
    std::exception_ptr failure_;
};

// Runs `work(thread)` on the calling thread (thread 0) and up to `threads` - 1 helpers, no more
// than there are `jobs`, and waits for all of them.
void onThreads(unsigned threads, std::size_t jobs, const std::function<void(unsigned)>& work) {
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads && t < jobs; ++t)
        helpers.emplace_back(work, t);
    work(0);
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace

void forEachInParallel(std::size_t count, unsigned threads,
                       const std::function<void(std::size_t, unsigned)>& each) {
    std::atomic<std::size_t> next{0}; // the next index to take
    LowestFailure failure;
    onThreads(threads, count, [&](unsigned thread) {
        // Indices are taken in order, so after a failure every lower one has started already.
        for (std::size_t i = next.fetch_add(1); i < count && failure.lowest == none; i = next.fetch_add(1)) {
            try {
                each(i, thread);
            } catch (...) {
                failure.record(i);
            }
        }
    });
    failure.rethrow();
}

void forEachGroupInParallel(const std::vector<std::vector<std::size_t>>& groups, unsigned threads,
                            const std::function<void(std::size_t, unsigned)>& each) {
    std::atomic<std::size_t> next{0}; // the next group to take
    LowestFailure failure;
    onThreads(threads, groups.size(), [&](unsigned thread) {
        for (std::size_t g = next.fetch_add(1); g < groups.size(); g = next.fetch_add(1))
            for (const std::size_t i : groups[g]) {
                if (i > failure.lowest)
                    continue;
                try {
                    each(i, thread);
                } catch (...) {
                    failure.record(i);
                }
            }
    });
    failure.rethrow();
}

unsigned coreThreads(unsigned asked) {
    static const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    return asked > 0 ? asked : cores;
}
