#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "QtApp.h"
#include "TempDir.h"
#include "TestServer.h"
#include "manifest/ManifestFile.h"
#include "updater/Recheck.h"
#include "updater/Updater.h"

using namespace std::chrono_literals;

namespace {

BuildFixture game(std::int64_t build) {
    BuildFixture b;
    b.build = build;
    b.directories = {"Contents/MacOS"};
    b.files = {{"Contents/MacOS/ZIRN", "#!/bin/sh\nexit 0\n", true},
               {"Contents/data.pak", seededBytes(20000, unsigned(build))}};
    return b;
}

// Runs the event loop until `done` holds; false if it doesn't within 20 s (a failure, not a
// measurement).
bool runUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class RecheckTest : public testing::Test {
protected:
    void SetUp() override {
        ensureQtApp();
        game(7).publish(server);
    }
    bool showsBuild(const Updater& updater, std::int64_t build) {
        return !updater.busy() && updater.state().detail == QStringLiteral("Build %1").arg(build);
    }
    TestServer server;
    TempDir home;
    ScopedEnv updates{"ZIRN_UPDATES", server.baseURL()};
    ScopedEnv gameDir{"ZIRN_GAME_DIR", home.path().string()};
};

} // namespace

TEST_F(RecheckTest, AnOpenWindowLearnsOfANewBuildAfterTheInterval) {
    Updater updater;
    Recheck recheck(updater, {.interval = 200ms, .idle = 1h});
    runTask(updater.check());
    ASSERT_TRUE(showsBuild(updater, 7));

    game(8).publish(server);
    EXPECT_TRUE(runUntil([&] { return showsBuild(updater, 8); })) << updater.state().detail.toStdString();
    EXPECT_EQ(readManifestFile(home / "installed.json").build, 8);
}

TEST_F(RecheckTest, ActivationChecksOnlyAfterTheIdleTime) {
    Updater updater;
    Recheck recheck(updater, {.interval = 1h, .idle = 300ms});
    runTask(updater.check());
    ASSERT_TRUE(showsBuild(updater, 7));
    game(8).publish(server);
    server.clearLog();

    // Activated at once: the last check is too recent for another.
    recheck.activated();
    QCoreApplication::processEvents();
    EXPECT_FALSE(updater.busy());
    EXPECT_TRUE(server.paths().empty());

    std::this_thread::sleep_for(400ms);
    recheck.activated();
    EXPECT_TRUE(runUntil([&] { return showsBuild(updater, 8); })) << updater.state().detail.toStdString();
}

TEST_F(RecheckTest, NoRecheckOverAPausedDownload) {
    Updater updater;
    Recheck recheck(updater, {.interval = 100ms, .idle = 100ms});
    runTask(updater.check());
    ASSERT_TRUE(showsBuild(updater, 7));
    // The outcome a player's Pause leaves, however it came about.
    BuildFixture next = game(8);
    next.publish(server);
    for (const auto& [path, body] : next.objects())
        server.set(path, {.body = body, .held = true});
    server.clearLog();
    QMetaObject::invokeMethod(&updater, [&updater] { updater.check(); });
    ASSERT_TRUE(runUntil([&] { return updater.state().phase == UpdaterState::Phase::downloading; }));
    ASSERT_TRUE(server.waitForRequests(3));
    updater.pauseDownload();
    ASSERT_TRUE(runUntil([&] { return !updater.busy(); }));
    for (const auto& [path, body] : next.objects())
        server.release(path);
    ASSERT_EQ(updater.state().outcome, UpdaterState::Outcome::paused);

    server.clearLog();
    std::this_thread::sleep_for(300ms);
    recheck.activated();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_TRUE(server.paths().empty()) << "a paused download waits for Resume";
    EXPECT_EQ(updater.state().outcome, UpdaterState::Outcome::paused);
}

TEST_F(RecheckTest, PlayShowsWhatAnotherLauncherInstalledBeforeStartingIt) {
    Updater window;
    runTask(window.check());
    ASSERT_TRUE(showsBuild(window, 7));

    game(8).publish(server);
    {
        Updater other;
        runTask(other.check());
        ASSERT_TRUE(showsBuild(other, 8));
    }
    ASSERT_TRUE(showsBuild(window, 7)) << "nothing has told the window yet";

    window.play();
    EXPECT_TRUE(window.busy()) << "the window looks again rather than start what it doesn't show";
    EXPECT_TRUE(runUntil([&] { return showsBuild(window, 8); })) << window.state().detail.toStdString();
    EXPECT_EQ(window.state().installedBuild, 8);
}

TEST(RecheckIntervals, SixHoursAndOneUnlessTheEnvironmentShortensThem) {
    struct Case {
        const char* value; // nullptr: unset
        std::chrono::milliseconds interval, idle;
    };
    for (const Case c :
         {Case{nullptr, 6h, 1h}, Case{"60", 60s, 10s}, Case{"0", 6h, 1h}, Case{"soon", 6h, 1h}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        std::optional<ScopedEnv> set;
        if (c.value)
            set.emplace("ZIRN_RECHECK_SECONDS", c.value);
        const Recheck::Intervals intervals = Recheck::configured();
        EXPECT_EQ(intervals.interval, c.interval);
        EXPECT_EQ(intervals.idle, c.idle);
    }
}
