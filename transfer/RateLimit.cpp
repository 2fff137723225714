#include "transfer/RateLimit.h"

#include <algorithm>
#include <cmath>

namespace {
// What an idle spell may save, in seconds of the rate.
constexpr double savedSeconds = 0.1;
} // namespace

void RateLimit::set(std::int64_t bytesPerSecond, Clock::time_point now) {
    refill(now);
    rate_ = std::max<std::int64_t>(bytesPerSecond, 0);
    // A new rate starts from what the old one allows, within what the new one may save.
    budget_ = std::min(budget_, double(rate_) * savedSeconds);
    filled_ = now;
}

void RateLimit::refill(Clock::time_point now) {
    if (now <= filled_) {
        return;
    }
    const double seconds = std::chrono::duration<double>(now - filled_).count();
    budget_ = std::min(budget_ + seconds * double(rate_), double(rate_) * savedSeconds);
    filled_ = now;
}

bool RateLimit::take(std::size_t bytes, Clock::time_point now) {
    if (!limited())
        return true;
    refill(now);
    if (budget_ <= 0)
        return false;
    budget_ -= double(bytes);
    return true;
}

RateLimit::Clock::duration RateLimit::wait(Clock::time_point now) {
    if (!limited())
        return Clock::duration::zero();
    refill(now);
    if (budget_ > 0)
        return Clock::duration::zero();
    // Until the budget is above zero again: one byte past paying back what is owed.
    const double seconds = (1 - budget_) / double(rate_);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)) +
           Clock::duration(1);
}
