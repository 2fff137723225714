#include <algorithm>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "transfer/RateLimit.h"

using namespace std::chrono_literals;
using Clock = RateLimit::Clock;

namespace {

// Four transfers that would each take 64 KiB blocks as fast as they come, on a simulated clock:
// the transfer thread's loop, which lets held transfers go once the limit's wait has passed.
// Returns the bytes taken in each millisecond.
std::vector<double> simulate(RateLimit& limit, Clock::time_point start, Clock::duration length,
                             const std::vector<std::pair<Clock::duration, std::int64_t>>& changes = {}) {
    constexpr std::size_t block = 64 * 1024;
    std::vector<double> taken(
        std::size_t(std::chrono::duration_cast<std::chrono::milliseconds>(length).count()));
    Clock::time_point now = start;
    std::size_t change = 0;
    while (now < start + length) {
        while (change < changes.size() && now >= start + changes[change].first)
            limit.set(changes[change++].second, now);
        for (int transfer = 0; transfer < 4; ++transfer)
            if (limit.take(block, now))
                taken[std::size_t((now - start) / 1ms)] += block;
        now += std::max<Clock::duration>(limit.wait(now), 100us);
    }
    return taken;
}

// The fewest and the most bytes in any window of `window` milliseconds from `from` on.
std::pair<double, double> windowRange(const std::vector<double>& taken, std::size_t from,
                                      std::size_t window) {
    double sum = 0, low = 1e300, high = 0;
    for (std::size_t i = from; i < taken.size(); ++i) {
        sum += taken[i];
        if (i >= from + window)
            sum -= taken[i - window];
        if (i + 1 >= from + window) {
            low = std::min(low, sum);
            high = std::max(high, sum);
        }
    }
    return {low, high};
}

} // namespace

TEST(RateLimit, EveryTenSecondsStayWithinTenPercentOfTheLimit) {
    // From 50 MB/s down to a limit below one object (a chunk of up to megabytes) a second, and a
    // limit changed under way.
    struct Case {
        std::int64_t rate;
        std::int64_t changedTo; // after 15 s; 0 keeps the first
    };
    for (const Case c : {Case{50'000'000, 0}, Case{1'000'000, 0}, Case{300'000, 0},
                         Case{5'000'000, 1'000'000}, Case{1'000'000, 25'000'000}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " then " + std::to_string(c.changedTo));
        RateLimit limit;
        const Clock::time_point start{};
        std::vector<std::pair<Clock::duration, std::int64_t>> changes = {{0s, c.rate}};
        if (c.changedTo)
            changes.push_back({15s, c.changedTo});
        const std::vector<double> taken = simulate(limit, start, 30s, changes);
        const auto check = [&](std::int64_t rate, std::size_t from, std::size_t to) {
            const std::vector<double> part(taken.begin(), taken.begin() + std::ptrdiff_t(to));
            const auto [low, high] = windowRange(part, from, 10'000);
            EXPECT_GE(low, 0.9 * double(rate) * 10);
            EXPECT_LE(high, 1.1 * double(rate) * 10);
        };
        if (c.changedTo) {
            check(c.rate, 0, 15'000);
            check(c.changedTo, 15'000, 30'000);
        } else {
            check(c.rate, 0, 30'000);
        }
    }
}

TEST(RateLimit, NoLimitTakesEverythingAndAnIdleSpellSavesLittle) {
    RateLimit limit;
    const Clock::time_point start{};
    EXPECT_TRUE(limit.take(1 << 30, start));
    EXPECT_EQ(limit.wait(start), Clock::duration::zero());

    limit.set(1'000'000, start);
    // After a minute without transfers, at most a tenth of a second's worth goes at once.
    const Clock::time_point later = start + 60s;
    std::size_t burst = 0;
    while (limit.take(10'000, later))
        burst += 10'000;
    EXPECT_LE(burst, 110'000u);
    EXPECT_GT(limit.wait(later), Clock::duration::zero());

    limit.set(0, later);
    EXPECT_TRUE(limit.take(1 << 30, later));
}
