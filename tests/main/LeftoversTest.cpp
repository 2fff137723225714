// What updates leave behind in the game home: a bundle installed under a name a later build no
// longer uses, which stays where it is, and what a run could not remove of its own, which a later
// run removes and the log tells of.
#include <set>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "LauncherRun.h"
#include "QtApp.h"
#include "TempDir.h"
#include "TestServer.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;

namespace {

BuildFixture game(std::int64_t build, const std::string& app) {
    BuildFixture b;
    b.build = build;
    b.app = app;
    b.directories = {"Contents/MacOS", "Contents/Resources"};
    b.files = {{"Contents/MacOS/ZIRN", "#!/bin/sh\necho " + std::to_string(build) + "\n", true},
               {"Contents/Resources/world.pak", seededBytes(30000, 1)},
               {"Contents/Resources/level.pak", seededBytes(20000, unsigned(build)), false, {8000}}};
    return b;
}

std::set<std::string> entriesOf(const fs::path& home) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(home))
        names.insert(entry.path().filename().string());
    return names;
}

// A folder that the launcher can't empty while it lives: without write permission for a user, and
// immutable for root, whom permissions don't stop. It is held open, so that it is let go wherever
// the launcher has moved it.
class Unremovable {
public:
    explicit Unremovable(const fs::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), root_(::geteuid() == 0) {
        made_ = fd_ >= 0 && (root_ ? setImmutable(true) : ::fchmod(fd_, 0555) == 0);
    }
    ~Unremovable() {
        release();
        if (fd_ >= 0)
            ::close(fd_);
    }
    Unremovable(const Unremovable&) = delete;
    Unremovable& operator=(const Unremovable&) = delete;

    bool made() const { return made_; }
    void release() {
        if (!std::exchange(made_, false))
            return;
        if (root_)
            setImmutable(false);
        else
            ::fchmod(fd_, 0755);
    }

private:
    bool setImmutable(bool on) {
        int flags = 0;
        if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0)
            return false;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }

    int fd_;
    bool root_;
    bool made_ = false;
};

class Leftovers : public testing::Test {
protected:
    // The launcher's log goes to a folder of the test's own.
    TempDir state;
    ScopedEnv stateHome{"XDG_STATE_HOME", state.path().string()};
    TestServer server;
    TempDir home;

    LauncherRun run(const QString& mode = QStringLiteral("--headless")) {
        return runLauncher(mode, server.baseURL(), home.path());
    }
    std::string log() const {
        const fs::path file = state / "ZIRN Launcher" / "launcher.log";
        return fs::exists(file) ? readFile(file) : std::string();
    }
};

} // namespace

TEST_F(Leftovers, ABundleRenamedBetweenBuildsStaysWhereItIsWhereverTheUpdateStopped) {
    // Killed at each moment from the bundle's flush to the record, the next run ends the update; the
    // bundle under the old name is left as it was, uninterrupted or not.
    for (const char* moment : {"", "flushed", "pending-recorded", "moved-aside", "moved-in", "recorded"}) {
        SCOPED_TRACE(*moment ? moment : "uninterrupted");
        fs::remove_all(home.path());
        fs::create_directories(home.path());
        const BuildFixture first = game(1, "Tiny.app");
        first.publish(server);
        ASSERT_EQ(run().exitCode, 0);
        ASSERT_TRUE(fs::exists(home / "Tiny.app"));
        const BuildFixture renamed = game(2, "Renamed.app");
        renamed.publish(server);
        if (*moment) {
            const ScopedEnv crash("ZIRN_CRASH_AT", moment);
            run();
        }

        const LauncherRun again = run();

        EXPECT_EQ(again.exitCode, 0) << again.lines.join('\n').toStdString();
        EXPECT_EQ(again.lines.value(again.lines.size() - 1),
                  "[launcher] " + Wording::finalLine(Transition::upToDate({}, 2)));
        EXPECT_EQ(entriesOf(home.path()),
                  (std::set<std::string>{"Tiny.app", "Renamed.app", "installed.json"}));
        EXPECT_EQ(describeTree(home / "Renamed.app"), expectedTree(renamed));
        EXPECT_EQ(describeTree(home / "Tiny.app"), expectedTree(first));
    }
}

TEST_F(Leftovers, AListedNameLosesOnlyWhatAnUnfinishedUpdateLeftUnderIt) {
    // The list names the installed bundle (an update that never reached its swap), a bundle of an
    // earlier build with an unfinished one beside it, entries of the home that are no bundle's, and
    // a bundle that is gone; a folder beside them is the player's.
    const BuildFixture installed = game(1, "Tiny.app");
    installed.publish(server);
    ASSERT_EQ(run().exitCode, 0);
    fs::create_directories(home / "Mine.app" / "Contents");
    writeFile(home / "Mine.app" / "Contents" / "keep.txt", "mine");
    writeFile(home / "Old.app" / "Contents" / "kept.txt", "an earlier build");
    writeFile(home / "Old.app.new" / "Contents" / "half.txt", "an unfinished update");
    writeFile(home / "leftovers.txt", "Tiny.app\nOld.app\ninstalled.json\n../Mine.app\nstaging\nGone.app\n");

    const LauncherRun again = run();

    EXPECT_EQ(again.exitCode, 0) << again.lines.join('\n').toStdString();
    EXPECT_EQ(describeTree(home / "Tiny.app"), expectedTree(installed));
    EXPECT_EQ(readFile(home / "Mine.app" / "Contents" / "keep.txt"), "mine");
    EXPECT_EQ(readFile(home / "Old.app" / "Contents" / "kept.txt"), "an earlier build");
    EXPECT_EQ(entriesOf(home.path()),
              (std::set<std::string>{"Tiny.app", "Mine.app", "Old.app", "installed.json"}));
}

TEST_F(Leftovers, WhatARunCouldNotRemoveTheNextRunRemovesAndTheLogTells) {
    const struct {
        const char* name;
        const char* leftover; // what stays after the first run
        const char* locked;   // the folder held, in the home as the first run finds it
        const char* nextApp;  // the second build's bundle
        bool repair;          // the first run repairs build 1 instead of updating
    } cases[] = {
        {"an unfinished bundle under a name renamed since", "Tiny.app.new", "Tiny.app.new/Contents/Resources",
         "Renamed.app", false},
        {"the bundle moved aside by an update", "previous.app", "Tiny.app/Contents/Resources", "Tiny.app",
         false},
        {"the bundle moved aside by a repair", "previous.app", "Tiny.app/Contents/Resources", "Tiny.app",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home.path());
        fs::create_directories(home.path());
        const BuildFixture first = game(1, "Tiny.app");
        first.publish(server);
        ASSERT_EQ(run().exitCode, 0);
        // Left by an update under the first name that never reached its swap.
        if (fs::path(c.leftover) == "Tiny.app.new")
            writeFile(home / "Tiny.app.new" / "Contents" / "Resources" / "half.pak", "unfinished");
        const BuildFixture next = c.repair ? first : game(2, c.nextApp);
        if (c.repair)
            writeFile(home / "Tiny.app" / "Contents" / "MacOS" / "ZIRN", "damaged");
        else
            next.publish(server);
        Unremovable locked(home / c.locked);
        if (!locked.made())
            GTEST_SKIP() << "no folder can be kept from root here: the file system has no immutable flag";
        const fs::path leftover = home / c.leftover;

        const LauncherRun leaving = run(c.repair ? QStringLiteral("--repair") : QStringLiteral("--headless"));

        EXPECT_EQ(leaving.exitCode, 0) << leaving.lines.join('\n').toStdString();
        EXPECT_EQ(describeTree(home / next.app), expectedTree(next));
        EXPECT_TRUE(fs::exists(leftover));
        const std::string stays = "\u201C" + leftover.string() + "\u201D stays in the game folder for now: ";
        EXPECT_NE(log().find(stays), std::string::npos) << log();

        locked.release();
        const LauncherRun second = run();

        EXPECT_EQ(second.exitCode, 0) << second.lines.join('\n').toStdString();
        std::set<std::string> entries{next.app, "installed.json"};
        if (next.app != first.app)
            entries.insert(first.app);
        EXPECT_EQ(entriesOf(home.path()), entries);
        EXPECT_EQ(describeTree(home / next.app), expectedTree(next));
        EXPECT_NE(log().find("Removed \u201C" + leftover.string() + "\u201D"), std::string::npos) << log();
    }
}
