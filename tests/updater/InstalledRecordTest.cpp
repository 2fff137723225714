#include <filesystem>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "TempDir.h"
#include "updater/InstalledRecord.h"

namespace fs = std::filesystem;

namespace {

std::string recordOf(std::int64_t build) {
    BuildFixture b;
    b.build = build;
    b.files = {{"Contents/MacOS/ZIRN", "#!/bin/sh\n", true}};
    return b.manifest().toJSON();
}

// Replaced whole, as a launcher writes it: a temporary renamed over the record.
void replaceRecord(const GameHome& home, const std::string& bytes) {
    writeFile(GameHome::writing(home.record()), bytes);
    fs::rename(GameHome::writing(home.record()), home.record());
}

} // namespace

// What each look at a game home finds, as another launcher, a crash or a player changes the record
// between the looks.
TEST(InstalledRecord, EachLookFindsTheRecordThereNow) {
    TempDir dir;
    const GameHome home(dir.path());
    struct Step {
        const char* name;
        std::function<void()> change;
        std::optional<std::int64_t> build;
        bool unreadable;
    };
    const Step steps[] = {
        {"no record yet", [] {}, std::nullopt, false},
        {"a first install's", [&] { replaceRecord(home, recordOf(7)); }, 7, false},
        {"looked at again unchanged", [] {}, 7, false},
        {"replaced by another launcher", [&] { replaceRecord(home, recordOf(8)); }, 8, false},
        {"damaged where it lies", [&] { writeFile(home.record(), "{\"build\": 9"); }, std::nullopt, true},
        {"mended", [&] { replaceRecord(home, recordOf(9)); }, 9, false},
        {"removed", [&] { fs::remove(home.record()); }, std::nullopt, false},
    };
    InstalledRecord record;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        record.load(home);
        EXPECT_EQ(record.build(), step.build);
        EXPECT_EQ(record.manifest().has_value(), step.build.has_value());
        EXPECT_EQ(record.unreadable().value_or("").empty(), !step.unreadable);
    }
}

// An install's record stands until the next look, which reads the file even when it is the one
// read before.
TEST(InstalledRecord, AnInstallsRecordStandsUntilTheNextLook) {
    TempDir dir;
    const GameHome home(dir.path());
    replaceRecord(home, recordOf(7));
    InstalledRecord record;
    record.load(home);
    ASSERT_EQ(record.build(), 7);

    BuildFixture next;
    next.build = 8;
    record.replace(next.manifest());
    EXPECT_EQ(record.build(), 8);
    record.load(home);
    EXPECT_EQ(record.build(), 7) << "the file there says 7";
}
