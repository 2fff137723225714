#include "transfer/Meter.h"

#include <algorithm>

namespace {

constexpr std::chrono::seconds window{2};
constexpr std::chrono::milliseconds shortestSpan{500};

} // namespace

Meter::Meter(std::int64_t total, Clock now) : total_(total), now_(std::move(now)) {}

void Meter::add(std::int64_t bytes) {
    std::lock_guard guard(lock_);
    done_ += bytes;
}

Meter::Reading Meter::read() {
    std::lock_guard guard(lock_);
    const auto now = now_();
    samples_.emplace_back(now, done_);
    while (now - samples_.front().first > window)
        samples_.pop_front();
    const auto& [since, base] = samples_.front();
    const auto age = now - since;
    std::int64_t speed = 0;
    if (age > shortestSpan)
        speed = std::int64_t(double(done_ - base) / std::chrono::duration<double>(age).count());
    return {std::min(total_, done_), speed};
}
