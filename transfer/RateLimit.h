#pragma once

#include <chrono>
#include <cstdint>

// The speed limit of a session's downloads, for all its transfers together: a budget of bytes that
// fills at the rate and is spent by every block received. A block is taken while the budget is above
// zero, even when it is larger (the budget goes below zero by at most one block, and the next wait
// pays it back), so that the long average is the rate whatever the block sizes. What an idle spell
// saves is capped at a tenth of a second's worth, so no ten seconds ever run more than 1 % over.
// Owned by the transfer thread.
class RateLimit {
public:
    using Clock = std::chrono::steady_clock;

    // Bytes a second; 0 lifts the limit.
    void set(std::int64_t bytesPerSecond, Clock::time_point now);
    bool limited() const { return rate_ > 0; }
    std::int64_t rate() const { return rate_; }

    // Whether a block of `bytes` may be taken now; if so, it is spent.
    bool take(std::size_t bytes, Clock::time_point now);
    // How long until a block may be taken (zero when one may now, or there is no limit).
    Clock::duration wait(Clock::time_point now);

private:
    void refill(Clock::time_point now);

    std::int64_t rate_ = 0;
    double budget_ = 0; // bytes
    Clock::time_point filled_{};
};
