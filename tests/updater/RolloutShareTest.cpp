/*
 * Checks that a rollout percentage picks about that share of launchers, using a thousand made-up
 * ids. The ids are hashes of fixed strings, so a run gives the same counts each time and the
 * tolerances can't fail by chance. One test widens the percentage step by step for several builds,
 * the other compares the picks of two builds.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/Sha256.h"
#include "updater/RolloutShare.h"

namespace {

// Launcher ids as LauncherId makes them: 32 hexadecimal digits.
std::vector<std::string> launcherIds(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(Sha256::hex("id " + std::to_string(i)).substr(0, 32));
    return ids;
}

std::vector<bool> selected(const std::vector<std::string>& ids, std::int64_t build, std::int64_t percent) {
    std::vector<bool> in;
    for (const std::string& id : ids)
        in.push_back(RolloutShare::selects(id, build, percent));
    return in;
}

int count(const std::vector<bool>& in) {
    return int(std::count(in.begin(), in.end(), true));
}

} // namespace

TEST(RolloutShare, SelectsItsShareOfAThousandLaunchersAndWideningDropsNone) {
    const std::vector<std::string> ids = launcherIds(1000);
    const std::vector<std::int64_t> percents = {0, 1, 5, 10, 25, 50, 75, 90, 99, 100};
    for (const std::int64_t build : {12, 13, 4000}) {
        // Starts anew for each build, since a launcher picked for one build may be left out of the
        // next.
        std::vector<bool> before(ids.size(), false);
        for (const std::int64_t percent : percents) {
            SCOPED_TRACE("build " + std::to_string(build) + " at " + std::to_string(percent) + " %");
            const std::vector<bool> in = selected(ids, build, percent);
            // At 25 % the count may lie from 220 to 280; the exact ends, 0 and 100 %, are checked
            // after the loop.
            EXPECT_NEAR(count(in), percent * 10, 30);
            for (std::size_t i = 0; i < ids.size(); ++i)
                EXPECT_FALSE(before[i] && !in[i]) << ids[i] << " dropped by a wider rollout";
            before = in;
        }
    }
    EXPECT_EQ(count(selected(ids, 12, 0)), 0);
    EXPECT_EQ(count(selected(ids, 12, 100)), 1000);
}

TEST(RolloutShare, EachBuildPicksAnotherShare) {
    const std::vector<std::string> ids = launcherIds(1000);
    const std::vector<bool> first = selected(ids, 12, 10);
    const std::vector<bool> second = selected(ids, 13, 10);
    // If both builds picked the same launchers, this would come to about 100 instead of about 10.
    int both = 0;
    for (std::size_t i = 0; i < ids.size(); ++i)
        both += first[i] && second[i];
    // Independent shares of 10 % meet in about 1 % of launchers, not in the same 10 %.
    EXPECT_LT(both, 40);
    // The same id and build always land in the same place.
    EXPECT_EQ(selected(ids, 12, 10), first);
}
