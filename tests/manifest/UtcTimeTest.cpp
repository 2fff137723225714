/*
 * Checks that parsing takes a single text form and real calendar dates, and that formatting gives
 * the same text back.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/UtcTime.h"

TEST(UtcTime, ReadsOnlyTheOneFormAndRealDates) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    // The second row is 20804 days of 86400 seconds plus 66600 for 18:30. The year 2100 divides by
    // 100 but not by 400, so unlike 2000 it has no February 29.
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-12-17T18:30:00Z", 1797532200},
        {"2000-02-29T23:59:59Z", 951868799}, // a leap day of a leap century
        {"2100-02-29T00:00:00Z", std::nullopt},
        {"2026-02-30T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-12-17T24:00:00Z", std::nullopt},
        {"2026-12-17T18:60:00Z", std::nullopt},
        {"2026-12-17 18:30:00Z", std::nullopt},
        {"2026-12-17T18:30:00", std::nullopt},
        {"2026-12-17T18:30:00+00:00", std::nullopt},
        {"2026-12-17", std::nullopt},
        {"", std::nullopt},
        {"２026-12-17T18:30:00Z", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UtcTime::parse(c.text), c.seconds);
        // Tests for presence, not the value, so the epoch's 0 is formatted too.
        if (c.seconds) {
            EXPECT_EQ(UtcTime::format(*c.seconds), c.text);
        }
    }
}
