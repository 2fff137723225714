/*
 * Tests when an open window looks for updates without being asked: after an interval, on
 * activation, and again after a failure. The fixture serves build 7 from a local server; a test
 * installs it, publishes build 8 or takes the server down, and runs the event loop until the
 * Updater's state shows the expected outcome. Recheck gets intervals of milliseconds where
 * something should happen and an hour where it should not. The last tests need no server: they
 * check the intervals read from the environment and step through the RecheckSchedule alone.
 */
#include <chrono>
#include <filesystem>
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
#include "platform/ActivityLog.h"
#include "updater/Recheck.h"
#include "updater/Updater.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The pak is seeded with the build number, so builds 7 and 8 differ in it and an update has
// something to download; the script is the same in both.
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
        // Timers and network replies are handled here, on the test's own thread. Waits at most 10
        // ms, so `done` is asked again soon even when nothing arrives.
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
    // All three must hold: while an operation is under way the outcome alone doesn't say that it
    // has ended.
    bool showsBuild(const Updater& updater, std::int64_t build) {
        return !updater.busy() && updater.state().outcome == UpdaterState::Outcome::upToDate &&
               updater.state().installedBuild == build;
    }
    TestServer server;
    TempDir home;
    // Declared after the server and the directory because their initializers read both, and
    // members are initialized in the order of declaration.
    ScopedEnv updates{"ZIRN_UPDATES", server.baseURL()};
    ScopedEnv gameDir{"ZIRN_GAME_DIR", home.path().string()};
};

// The operations an updater begins from now on.
class Begun {
public:
    // Starts from the present state, so an operation already running isn't counted.
    explicit Begun(Updater& updater) : busy_(updater.busy()) {
        QObject::connect(&updater, &Updater::changed, &updater, [this, &updater] {
            // Counts only the step from idle to busy; further signals during the same operation
            // find busy_ set and add nothing.
            if (updater.busy() && !busy_)
                ++count;
            busy_ = updater.busy();
        });
    }
    int count = 0;

private:
    bool busy_;
};

// Tries after a failure in tenths of a second, a few more than any test needs.
const Recheck::Intervals quickTries{
    .interval = 1h, .idle = 1h, .retries = {50ms, 100ms, 200ms, 400ms, 800ms, 1600ms}};

} // namespace

// The server goes down before a check or in the middle of a download, and comes back: the window
// tries again by itself, with no press, each try told in the log beforehand.
TEST_F(RecheckTest, AnOutageHealsByItself) {
    TempDir state;
    // Set before the log is opened, so that it is written below this directory, where the test
    // reads it back.
    ScopedEnv stateHome("XDG_STATE_HOME", state.path().string());
    ActivityLog::open([](const std::exception&) {});
    for (const bool midDownload : {false, true}) {
        SCOPED_TRACE(midDownload ? "down in the middle of a download" : "down before the check");
        // The first round left build 8 installed and published. The second one starts over with an
        // empty directory and build 7.
        fs::remove_all(home.path());
        fs::create_directories(home.path());
        game(7).publish(server);
        Updater updater;
        Recheck recheck(updater, quickTries);
        runTask(updater.check());
        ASSERT_TRUE(showsBuild(updater, 7));

        const BuildFixture next = game(8);
        next.publish(server);
        Begun begun(updater);
        if (midDownload) {
            // Held answers keep the download from finishing, so that the server can go down in the
            // middle of it.
            for (const auto& [path, body] : next.objects())
                server.set(path, {.body = body, .held = true});
            server.clearLog();
            // Not through runTask, which returns only once the check has ended; the test has to
            // act while it is still running.
            QMetaObject::invokeMethod(&updater, [&updater] { updater.check(); });
            ASSERT_TRUE(runUntil([&] { return updater.state().phase == UpdaterState::Phase::downloading; }));
            // Waits for requests to reach the server after the log was cleared, so that stopping
            // it cuts off work under way.
            ASSERT_TRUE(server.waitForRequests(3));
            server.stop();
            ASSERT_TRUE(runUntil([&] { return !updater.busy(); }));
            EXPECT_EQ(updater.state().outcome, UpdaterState::Outcome::updateUnfinished);
        } else {
            server.stop();
            runTask(updater.check());
            EXPECT_EQ(updater.state().outcome, UpdaterState::Outcome::checkFailed);
        }
        // At least one try meets the server still down, and fails as the first did.
        const int first = begun.count;
        ASSERT_TRUE(runUntil([&] { return begun.count > first && !updater.busy(); }));
        EXPECT_EQ(updater.state().outcome, UpdaterState::Outcome::checkFailed);

        // Comes before resume(), so the first try that gets through finds build 8 with nothing
        // held.
        next.publish(server); // nothing held any more
        server.resume();
        EXPECT_TRUE(runUntil([&] { return showsBuild(updater, 8); })) << updater.state().detail.toStdString();
        // The file on disk must name the new build too, not only the state shown.
        EXPECT_EQ(readManifestFile(home / "installed.json").build, 8);
    }
    // Read once after both rounds. The first two pauses of quickTries, 50 and 100 ms, appear as
    // 0.05 and 0.1 seconds, and its six entries give the "of 6".
    const std::string log = readFile(state / "ZIRN Launcher" / "launcher.log");
    EXPECT_NE(log.find("the window tries again in 0.05 seconds (try 1 of 6)"), std::string::npos) << log;
    EXPECT_NE(log.find("the window tries again in 0.1 seconds (try 2 of 6)"), std::string::npos) << log;
}

// While the game runs a try waits (an update would only wait for it to quit), as often as it falls
// due, and the log tells it once; once the game has quit the next one goes ahead.
TEST_F(RecheckTest, NoTryWhileTheGameRuns) {
    TempDir state;
    ScopedEnv stateHome("XDG_STATE_HOME", state.path().string());
    ActivityLog::open([](const std::exception&) {});
    Updater updater;
    int asked = 0;
    bool running = true;
    // Recheck asks this function whether the game runs; the test counts the questions and sets the
    // answer.
    Recheck recheck(updater, quickTries, [&] {
        ++asked;
        return running;
    });
    runTask(updater.check());
    ASSERT_TRUE(showsBuild(updater, 7));
    game(8).publish(server);
    // The check must fail to leave a try pending. The server is back right after it, so from then
    // on only the running game stands in the way of build 8.
    server.stop();
    runTask(updater.check());
    ASSERT_EQ(updater.state().outcome, UpdaterState::Outcome::checkFailed);
    server.resume();

    Begun begun(updater);
    // Three questions mean that the try fell due and was put off repeatedly, which makes the zero
    // count and the single log line below meaningful.
    ASSERT_TRUE(runUntil([&] { return asked >= 3; }));
    EXPECT_EQ(begun.count, 0) << "no try while the game runs";
    EXPECT_EQ(updater.state().outcome, UpdaterState::Outcome::checkFailed);
    const std::string log = readFile(state / "ZIRN Launcher" / "launcher.log");
    const std::string putOff = "the game is running: the window tries again in";
    const std::size_t first = log.find(putOff);
    EXPECT_NE(first, std::string::npos) << log;
    // Searches again from just past the first hit: a second line of the kind would be found here.
    EXPECT_EQ(log.find(putOff, first + 1), std::string::npos) << log;

    // The function above captures the variable by reference, so the next question gets the new
    // answer.
    running = false;
    EXPECT_TRUE(runUntil([&] { return showsBuild(updater, 8); })) << updater.state().detail.toStdString();
}

TEST_F(RecheckTest, AnOpenWindowLearnsOfANewBuildAfterTheInterval) {
    Updater updater;
    // With an hour of idle time and no call to activated(), only the interval can bring the new
    // build.
    Recheck recheck(updater, {.interval = 200ms, .idle = 1h});
    runTask(updater.check());
    ASSERT_TRUE(showsBuild(updater, 7));

    game(8).publish(server);
    EXPECT_TRUE(runUntil([&] { return showsBuild(updater, 8); })) << updater.state().detail.toStdString();
    EXPECT_EQ(readManifestFile(home / "installed.json").build, 8);
}

TEST_F(RecheckTest, ActivationChecksOnlyAfterTheIdleTime) {
    Updater updater;
    // The reverse of the test before: an interval of an hour leaves activation as the one thing
    // that can start a check.
    Recheck recheck(updater, {.interval = 1h, .idle = 300ms});
    runTask(updater.check());
    ASSERT_TRUE(showsBuild(updater, 7));
    game(8).publish(server);
    server.clearLog();

    // Activated at once: the last check is too recent for another.
    recheck.activated();
    // Gives a check that was merely queued the chance to start, so that the two expectations below
    // would notice it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(updater.busy());
    EXPECT_TRUE(server.paths().empty());

    // 400 ms is past the idle time of 300 ms, so the same call now leads to a check.
    std::this_thread::sleep_for(400ms);
    recheck.activated();
    EXPECT_TRUE(runUntil([&] { return showsBuild(updater, 8); })) << updater.state().detail.toStdString();
}

TEST_F(RecheckTest, NoRecheckOverAPausedDownload) {
    Updater updater;
    // Both times are short enough to run out during the 300 ms sleep below, so only the paused
    // outcome can hold back a check.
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
    // With the answers released, a check would meet no obstacle on the server; the silence below
    // has to come from the launcher.
    for (const auto& [path, body] : next.objects())
        server.release(path);
    ASSERT_EQ(updater.state().outcome, UpdaterState::Outcome::paused);

    server.clearLog();
    // No events are handled during the sleep. A timer that runs out meanwhile gets its turn in
    // processEvents, where a recheck would show up in the server's log.
    std::this_thread::sleep_for(300ms);
    recheck.activated();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_TRUE(server.paths().empty()) << "a paused download waits for Resume";
    EXPECT_EQ(updater.state().outcome, UpdaterState::Outcome::paused);
}

TEST_F(RecheckTest, PlayShowsWhatAnotherLauncherInstalledBeforeStartingIt) {
    // No Recheck is attached, so this window learns of the other one's update only through play().
    // Both updaters work on the same directory, given by the environment.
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
    // Checked before any event is processed: play() itself must have begun the new look.
    EXPECT_TRUE(window.busy()) << "the window looks again rather than start what it doesn't show";
    EXPECT_TRUE(runUntil([&] { return showsBuild(window, 8); })) << window.state().detail.toStdString();
    EXPECT_EQ(window.state().installedBuild, 8);
}

TEST(RecheckIntervals, SixHoursAndOneUnlessTheEnvironmentShortensThem) {
    struct Case {
        const char* value; // nullptr: unset
        std::chrono::milliseconds interval, idle;
    };
    // A valid value sets the interval in seconds and the idle time to a sixth of it, the same
    // ratio as 6 h to 1 h: "60" gives 60 s and 10 s. Zero and text leave both at their defaults.
    for (const Case c :
         {Case{nullptr, 6h, 1h}, Case{"60", 60s, 10s}, Case{"0", 6h, 1h}, Case{"soon", 6h, 1h}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        // Declared outside the `if` so that the variable stays set until configured() has been
        // called; for nullptr nothing is set.
        std::optional<ScopedEnv> set;
        if (c.value)
            set.emplace("ZIRN_RECHECK_SECONDS", c.value);
        const Recheck::Intervals intervals = Recheck::configured();
        EXPECT_EQ(intervals.interval, c.interval);
        EXPECT_EQ(intervals.idle, c.idle);
    }
}

TEST(RecheckIntervals, PausesAfterAFailureUnlessTheEnvironmentReplacesThem) {
    using Pauses = std::vector<std::chrono::milliseconds>;
    const Pauses standard = {30s, 1min, 2min, 5min, 15min};
    struct Case {
        const char* value; // nullptr: unset
        Pauses pauses;
    };
    // Entries are seconds, with fractions and spaces allowed: "0.2, 1.5,3" gives 200, 1500 and
    // 3000 ms. One bad entry discards the whole list, so "1,0" gives the standard pauses and not a
    // single one of 1 s.
    for (const Case& c :
         {Case{nullptr, standard}, Case{"0.2, 1.5,3", {200ms, 1500ms, 3s}}, Case{"2", {2s}},
          Case{"", standard}, Case{"1,0", standard}, Case{"1,soon", standard}, Case{"-1", standard}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        std::optional<ScopedEnv> set;
        if (c.value)
            set.emplace("ZIRN_RETRY_SECONDS", c.value);
        EXPECT_EQ(Recheck::configured().retries, c.pauses);
    }
}

// One window's checks in a row, each with when the next is due.
TEST(RecheckSchedule, GrowingPausesAfterFailuresThenTheInterval) {
    using Next = RecheckSchedule::Next;
    // ownCheck tells a check the schedule brought about from one started otherwise, such as by Try
    // again. In `next`, retry is the number of the coming try, from 1, or 0 when the regular
    // interval follows.
    struct Step {
        const char* what;
        bool failed;
        bool ownCheck;
        Next next;
    };
    // A failed check of its own moves on to the next pause, and after the fifth to the interval. A
    // failure from Try again starts over at 30 s, and a success resets everything. Two steps look
    // alike but differ: after a success a failing regular check gets {30s, 1}, while after used-up
    // tries it gets {6h, 0} again. The schedule therefore has to remember more than the wait it
    // last returned.
    const Step steps[] = {
        {"the first check goes well", false, false, {6h, 0}},
        {"the regular check fails", true, true, {30s, 1}},
        {"the first try fails", true, true, {1min, 2}},
        {"the second", true, true, {2min, 3}},
        {"the third", true, true, {5min, 4}},
        {"the fourth", true, true, {15min, 5}},
        {"the last try fails: the interval", true, true, {6h, 0}},
        {"the interval's check fails as well", true, true, {6h, 0}},
        {"Try again fails: the first pause again", true, false, {30s, 1}},
        {"its try fails", true, true, {1min, 2}},
        {"Try again fails once more", true, false, {30s, 1}},
        {"the try goes well", false, true, {6h, 0}},
        {"the regular check fails", true, true, {30s, 1}},
        {"Try again goes well", false, false, {6h, 0}},
        {"an update fails after the regular check", true, true, {30s, 1}},
    };
    // One schedule goes through all the steps, so each expectation depends on those before it;
    // inserting or moving a step changes what follows.
    RecheckSchedule schedule(RecheckSchedule::Intervals{});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Next next = schedule.ended(step.failed, step.ownCheck);
        EXPECT_EQ(next.wait, step.next.wait);
        EXPECT_EQ(next.retry, step.next.retry);
    }
}
