#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

// Counts the bytes the transfers of one update receive and measures their speed. Transfers add
// from their own threads; the reporter reads, and its reads alone set the pace of the sliding
// 2-second window the speed is averaged over.
class Meter {
public:
    // A steady clock: the speed is measured over time that passed, whatever the wall clock does.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Reading {
        std::int64_t done;  // never more than the total
        std::int64_t speed; // bytes per second; 0 until it can be measured
    };

    explicit Meter(std::int64_t total, Clock now = &std::chrono::steady_clock::now);

    void add(std::int64_t bytes);
    Reading read();

    std::int64_t total() const { return total_; }

private:
    using Sample = std::pair<std::chrono::steady_clock::time_point, std::int64_t>;

    std::mutex lock_;
    const std::int64_t total_;
    std::int64_t done_ = 0;
    std::deque<Sample> samples_; // (time of a read, bytes done then), oldest first
    const Clock now_;
};
