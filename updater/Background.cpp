#include "updater/Background.h"

#include <atomic>
#include <limits>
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

void forEachGroupInParallel(const std::vector<std::vector<std::size_t>>& groups, unsigned threads,
                            const std::function<void(std::size_t, unsigned)>& each) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::atomic<std::size_t> next{0};    // the next group to take
    std::atomic<std::size_t> failed{none}; // the lowest index whose call failed
    std::mutex failureLock;                // guards `failure`
    std::exception_ptr failure;
    const auto work = [&](unsigned thread) {
        for (std::size_t g = next.fetch_add(1); g < groups.size(); g = next.fetch_add(1))
            for (const std::size_t i : groups[g]) {
                if (i > failed)
                    continue;
                try {
                    each(i, thread);
                } catch (...) {
                    const std::lock_guard guard(failureLock);
                    if (i < failed) {
                        failed = i;
                        failure = std::current_exception();
                    }
                }
            }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads && t < groups.size(); ++t)
        helpers.emplace_back(work, t);
    work(0);
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}
