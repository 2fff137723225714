#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "transfer/Megabytes.h"
#include "transfer/Meter.h"

namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

constexpr std::int64_t MiB = std::int64_t(1) << 20;

// A read of the meter at a time of the test's choosing, after adding some bytes.
struct Step {
    int atMs; // time of the read, from an arbitrary start
    std::int64_t add;
    std::int64_t done;
    std::int64_t speed;
};

struct Script {
    const char* name;
    std::int64_t total;
    std::vector<Step> steps;
};

TEST(Meter, ReadsAtChosenTimes) {
    const std::vector<Script> scripts = {
        {"worked example", 486 * MiB, {{0, 0, 0, 0}, {600, 6 * MiB, 6 * MiB, 10 * MiB}}},
        {"total 0", 0, {{0, 0, 0, 0}, {1000, 500, 0, 500}}},
        {"bytes beyond the total", 1000, {{0, 1500, 1000, 0}, {1000, 500, 1000, 500}}},
        {"base at most 0.5 s old",
         10'000,
         {{0, 0, 0, 0}, {250, 100, 100, 0}, {500, 100, 200, 0}, {750, 100, 300, 400}}},
        {"steady 1,000 bytes per second",
         100'000,
         {{0, 0, 0, 0},
          {500, 500, 500, 0},
          {750, 250, 750, 1000},
          {2000, 1250, 2000, 1000},
          {2250, 250, 2250, 1000}}},
        {"speed truncated toward zero", 10'000, {{0, 0, 0, 0}, {750, 1000, 1000, 1333}}},
        {"a pair exactly 2 s old stays", 10'000, {{0, 0, 0, 0}, {2000, 3000, 3000, 1500}}},
        {"reads more than 2 s apart",
         10'000,
         {{0, 0, 0, 0}, {2001, 5000, 5000, 0}, {2501, 1000, 6000, 0}, {2751, 0, 6000, 1333}}},
        {"the window slides",
         100 * MiB,
         {{0, 0, 0, 0},
          {1000, 8 * MiB, 8 * MiB, 8 * MiB},
          {2000, 0, 8 * MiB, 4 * MiB},
          {3000, 0, 8 * MiB, 0}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        Time now = Time(std::chrono::hours(24 * 365 * 50));
        const Time start = now;
        Meter meter(script.total, [&now] { return now; });
        for (const Step& step : script.steps) {
            SCOPED_TRACE(step.atMs);
            now = start + std::chrono::milliseconds(step.atMs);
            meter.add(step.add);
            const Meter::Reading reading = meter.read();
            EXPECT_EQ(reading.done, step.done);
            EXPECT_EQ(reading.speed, step.speed);
        }
    }
}

TEST(Meter, AverageOverTheLastTwoSeconds) {
    // The reporter reads every 0.2 s while 212 MiB arrive, the last 36 MiB of them in the last 2 s.
    Time now{};
    Meter meter(486 * MiB, [&now] { return now; });
    meter.add(176 * MiB);
    std::int64_t done = 176 * MiB;
    Meter::Reading reading{};
    for (int read = 0; read <= 10; ++read) {
        now = Time{} + read * 200ms;
        const std::int64_t target = 176 * MiB + 36 * MiB * read / 10;
        meter.add(target - done);
        done = target;
        reading = meter.read();
    }
    EXPECT_EQ(reading.done, 212 * MiB);
    EXPECT_EQ(reading.speed, 18 * MiB);
    EXPECT_EQ(Megabytes(reading.done).toStdString() + " of " + Megabytes(486 * MiB).toStdString() + " · " +
                  Megabytes(reading.speed).toStdString() + "/s",
              "212 MB of 486 MB · 18 MB/s");
}

TEST(Meter, ConcurrentAddsAllCount) {
    Meter meter(std::int64_t(1) << 40);
    constexpr int threads = 4;
    constexpr int addsPerThread = 200'000;
    std::vector<std::thread> writers;
    for (int i = 0; i < threads; ++i)
        writers.emplace_back([&meter] {
            for (int n = 0; n < addsPerThread; ++n)
                meter.add(3);
        });
    std::int64_t last = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t done = meter.read().done;
        EXPECT_GE(done, last);
        last = done;
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(meter.read().done, std::int64_t(3) * threads * addsPerThread);
}

} // namespace
