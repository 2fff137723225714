#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "updater/Background.h"

TEST(ForEachGroupInParallel, ReportsTheFailureThatOneByOneInIndexOrderMeetsFirst) {
    // Index 1 fails after index 4 (its group's first) and before index 0, which is below it and so
    // still runs; 3 fails too, but is above 1, so it never starts.
    const std::vector<std::vector<std::size_t>> groups = {{4, 1}, {0}, {2, 3}};
    const std::set<std::size_t> failing = {1, 3};
    for (const unsigned threads : {1u, 2u}) {
        std::mutex lock;
        std::vector<std::size_t> calls;
        std::string reported;
        try {
            forEachGroupInParallel(groups, threads, [&](std::size_t i, unsigned) {
                {
                    const std::lock_guard guard(lock);
                    calls.push_back(i);
                }
                if (failing.contains(i))
                    throw std::runtime_error("index " + std::to_string(i));
            });
        } catch (const std::runtime_error& error) {
            reported = error.what();
        }
        EXPECT_EQ(reported, "index 1") << threads << " threads";
        EXPECT_NE(std::find(calls.begin(), calls.end(), 0), calls.end()) << threads << " threads";
        if (threads == 1) {
            EXPECT_EQ(calls, (std::vector<std::size_t>{4, 1, 0}));
        }
    }
}
