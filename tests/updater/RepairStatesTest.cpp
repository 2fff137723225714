#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "QtApp.h"
#include "TempDir.h"
#include "TestServer.h"
#include "manifest/Sha256.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;
using Phase = UpdaterState::Phase;

namespace {

BuildFixture game() {
    BuildFixture b;
    b.build = 7;
    b.directories = {"Contents/MacOS", "Contents/Resources"};
    b.files = {
        {"Contents/MacOS/ZIRN", "#!/bin/sh\nexit 0\n", true},
        {"Contents/Resources/world.pak", std::string(40000, 'w') + std::string(30000, 'v'), false, {40000}},
        {"Contents/Resources/music.ogg", std::string(25000, 'm')},
    };
    return b;
}

// Every state the updater goes through, and the lines it reports.
struct Recorder {
    explicit Recorder(Updater& u) : updater(u) {
        QObject::connect(&u, &Updater::changed, [this] {
            if (states.empty() || states.back().phase != updater.state().phase ||
                states.back().status != updater.state().status ||
                states.back().detail != updater.state().detail)
                states.push_back({updater.state().phase, updater.state().status, updater.state().detail});
        });
        QObject::connect(&u, &Updater::reported, [this](const QString& line) { lines << line; });
    }
    struct State {
        Phase phase;
        QString status, detail;
    };
    // Where the first state with the phase and status of `like` is; -1 when there is none.
    long first(const UpdaterState& like) const {
        const auto it = std::find_if(states.begin(), states.end(), [&](const State& s) {
            return s.phase == like.phase && s.status == like.status;
        });
        return it == states.end() ? -1 : long(it - states.begin());
    }
    Updater& updater;
    std::vector<State> states;
    QStringList lines;
};

class RepairStates : public testing::Test {
protected:
    void SetUp() override {
        ensureQtApp();
        installed.publish(server);
        Updater updater;
        runTask(updater.check());
        ASSERT_EQ(updater.state().outcome, UpdaterState::Outcome::upToDate);
        // Same size, other content: the record's sizes can't tell.
        writeFile(home / "ZIRN.app/Contents/Resources/music.ogg", std::string(25000, 'x'));
        server.clearLog();
    }

    TestServer server;
    TempDir home;
    ScopedEnv updates{"ZIRN_UPDATES", server.baseURL()};
    ScopedEnv gameDir{"ZIRN_GAME_DIR", home.path().string()};
    BuildFixture installed = game();
};

} // namespace

// What the window shows of a repair: the check, the verification with its progress, the download
// and the install as in an update, and the update's end with what the repair put right.
TEST_F(RepairStates, GoesFromVerifyingThroughDownloadToReady) {
    Updater updater;
    Recorder r(updater);

    EXPECT_TRUE(runTask(updater.repair()));

    const UpdaterState verifyingState = Transition::verifying({});
    const long checking = r.first(Transition::checking({}));
    const long verifying = r.first(verifyingState);
    const long downloading = r.first(Transition::downloading({}, Transition::Download::repair, 7));
    const long installing = r.first(Transition::installing({}));
    ASSERT_GE(checking, 0);
    EXPECT_LT(checking, verifying);
    EXPECT_LT(verifying, downloading);
    EXPECT_LT(downloading, installing);
    EXPECT_TRUE(std::any_of(r.states.begin(), r.states.end(), [&](const Recorder::State& s) {
        return s.status == verifyingState.status && s.detail.contains(" of 3 files · ") &&
               s.detail.contains(" of 1 MB");
    }));
    // Up to date, with what the repair put right: one file.
    EXPECT_EQ(updater.state().phase, Phase::ready);
    EXPECT_EQ(updater.state().outcome, UpdaterState::Outcome::upToDate);
    EXPECT_EQ(updater.state().installedBuild, 7);
    EXPECT_EQ(updater.state().detail, Transition::repaired({}, 7, 1).detail);
    EXPECT_TRUE(updater.state().canPlay);
    const std::string music = "/mac/files/" + Sha256::hex(installed.files[2].content);
    EXPECT_EQ(r.lines, (QStringList{"Damaged: Contents/Resources/music.ogg",
                                    "To download: 1 MB in 1 object (" +
                                        QString::number(installed.objects().at(music).size()) + " bytes)"}));
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(installed));
}

// A repair that can't finish leaves the game as it was, playable, and says so.
TEST_F(RepairStates, AFailedDownloadLeavesTheGameAsItWas) {
    server.set("/mac/files/" + Sha256::hex(installed.files[2].content), {404, ""});
    const std::vector<std::string> before = describeTree(home / "ZIRN.app");
    Updater updater;

    EXPECT_FALSE(runTask(updater.repair()));

    EXPECT_EQ(updater.state().phase, Phase::ready);
    EXPECT_EQ(updater.state().outcome, UpdaterState::Outcome::repairUnfinished);
    EXPECT_TRUE(updater.state().canPlay);
    EXPECT_EQ(describeTree(home / "ZIRN.app"), before);
    EXPECT_EQ(updater.state().installedBuild, 7);
}
