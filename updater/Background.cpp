#include "updater/Background.h"

#include <atomic>
#include <mutex>
#include <vector>

void forEachInParallel(std::size_t count, unsigned threads,
                       const std::function<void(std::size_t, unsigned)>& each) {
    std::atomic<std::size_t> next{0}; // the next index to take
    std::atomic<bool> stop{false};    // a call failed: take no more
    std::mutex failureLock;           // guards `failure` and `failed`
    std::exception_ptr failure;
    std::size_t failed = count;
    const auto work = [&](unsigned thread) {
        while (!stop) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count)
                return;
            try {
                each(i, thread);
            } catch (...) {
                const std::lock_guard guard(failureLock);
                if (i < failed) {
                    failed = i;
                    failure = std::current_exception();
                }
                stop = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads && t < count; ++t)
        helpers.emplace_back(work, t);
    work(0);
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}
