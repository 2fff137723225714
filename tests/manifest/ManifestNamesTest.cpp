/*
 * Holds the digest rules to a table of texts, and the bundle name rule to the paths GameHome
 * itself reports, so an entry added to what leftovers() returns is covered with no change here.
 */
#include <string>

#include <gtest/gtest.h>

#include "manifest/ManifestNames.h"
#include "updater/GameHome.h"

TEST(ManifestNames, DigestsInEitherCaseAndObjectNamesInLowerCase) {
    const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // Lengths 63 and 65 frame the accepted 64, and 'g' and '/' come just after 'f' and just before
    // '0'. The text ending in '\0' is 64 characters long, so it must fail by content, not by
    // length.
    const struct {
        std::string text;
        bool digest, lowerCase;
    } cases[] = {
        {lower, true, true},
        {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", true, false},
        {lower.substr(0, 63) + "F", true, false},
        {lower.substr(0, 63), false, false},
        {lower + "0", false, false},
        {lower.substr(0, 63) + "g", false, false},
        {lower.substr(0, 63) + "/", false, false},
        {lower.substr(0, 63) + '\0', false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ManifestNames::isDigest(c.text), c.digest);
        EXPECT_EQ(ManifestNames::isLowerCaseDigest(c.text), c.lowerCase);
    }
}

// A bundle named like one of the launcher's own entries would be taken for it: removed as a
// leftover, or swapped over the record.
TEST(ManifestNames, NoBundleNameMeetsAnEntryOfTheGameHome) {
    const GameHome home("/home/player/ZIRN");
    for (const std::string app : {"ZIRN.app", "Game"}) {
        SCOPED_TRACE(app);
        EXPECT_TRUE(ManifestNames::isSafeBundleName(app));
        std::vector<std::filesystem::path> entries = home.leftovers(app);
        entries.push_back(home.record());
        entries.push_back(home.staging());
        for (const std::filesystem::path& entry : entries) {
            // Only the last part of the path is judged next, which covers the entry only if it
            // lies directly in the root.
            ASSERT_EQ(entry.parent_path(), home.root()) << entry;
            EXPECT_FALSE(ManifestNames::isSafeBundleName(entry.filename().string())) << entry;
        }
    }
}
