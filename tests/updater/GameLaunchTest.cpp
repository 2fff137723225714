/*
 * Drives an Updater through starting the installed game and opening the update page, with shell
 * scripts standing in for the game and for xdg-open. The fixture points the game folder and the
 * log folder at temporary directories through environment variables, so these must be set before
 * an Updater is made. The tests then run Qt's event loop for a bounded time and judge by its exit
 * code, the files the scripts leave behind, the updater's state and the lines of the log.
 */
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "QtApp.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "platform/ActivityLog.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;

namespace {

// Builds the least a macOS application bundle needs: an Info.plist whose CFBundleExecutable names
// the script in Contents/MacOS. The mode replaces all permission bits, so 0644 gives a game that
// exists but can't be executed.
void writeBundle(const fs::path& bundle, const std::string& executable, const std::string& script, int mode) {
    writeFile(bundle / "Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist "
              "version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>x.y</string>"
              "<key>CFBundleExecutable</key><string>" +
                  executable + "</string></dict></plist>");
    writeFile(bundle / "Contents/MacOS" / executable, script);
    fs::permissions(bundle / "Contents/MacOS" / executable, fs::perms(mode));
}

// Polls for up to 100 × 50 ms, about five seconds, because the scripts run as separate processes.
// It blocks the thread and runs no Qt events meanwhile.
bool waitFor(const fs::path& file) {
    for (int i = 0; i < 100 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(file);
}

// Runs the application's event loop until it quits, or gives up after a while (exit code 2).
int runUntilQuit() {
    // The code 2 tells a timeout apart from the launcher's own quit, which ends the loop with 0.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });
    return QCoreApplication::exec();
}

class GameLaunch : public testing::Test {
protected:
    // The members below are constructed before SetUp runs, so the log opens with XDG_STATE_HOME
    // already pointing at the temporary folder.
    void SetUp() override {
        ensureQtApp();
        ActivityLog::open([](const std::exception&) {});
    }
    // The texts of the log's lines, without their time and process.
    std::vector<std::string> logged() const {
        std::vector<std::string> lines;
        const fs::path file = state / "ZIRN Launcher" / "launcher.log";
        // A log that was never written reads as empty text and gives no lines.
        std::istringstream text(fs::exists(file) ? readFile(file) : std::string());
        for (std::string line; std::getline(text, line);)
            lines.push_back(line.substr(line.find("] ") + 2));
        return lines;
    }

    // Each directory is declared before the variable that holds its path: members are initialised
    // in this order, and destroyed in reverse.
    TempDir home;
    ScopedEnv gameDir{"ZIRN_GAME_DIR", home.path().string()};
    TempDir state;
    ScopedEnv stateHome{"XDG_STATE_HOME", state.path().string()};
};

} // namespace

TEST_F(GameLaunch, PlayStartsTheRecordedBundleAndQuits) {
    Manifest record = ReleaseFixture::manifest(3);
    record.app = "Corrim.app"; // not the default name: the record decides
    ReleaseFixture::install(home.path(), record);
    // The script writes its own path here, which proves both that the game ran and which bundle it
    // came from.
    const fs::path marker = home / "started";
    writeBundle(home / "Corrim.app", "corrim", "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n", 0755);

    Updater updater;
    ASSERT_TRUE(updater.state().canPlay);
    updater.play();
    // The game may still be starting when the launcher has quit, so the marker is waited for
    // separately.
    EXPECT_EQ(runUntilQuit(), 0);
    ASSERT_TRUE(waitFor(marker));
    EXPECT_NE(readFile(marker).find("Corrim.app/Contents/MacOS/corrim"), std::string::npos);
    // The log tells the build played and that the launcher ended for the game.
    EXPECT_EQ(logged(), (std::vector<std::string>{"play: Build 3, " + (home / "Corrim.app").string(),
                                                  "the game started; the launcher quits"}));
}

TEST_F(GameLaunch, AGameThatCannotStartLeavesPlayPossible) {
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(3));
    writeBundle(home / "ZIRN.app", "ZIRN", "#!/bin/sh\n", 0644); // not executable

    Updater updater;
    const UpdaterState::Phase phase = updater.state().phase;
    updater.play();
    // Only this timer exits with 5, so getting 5 back shows that the failed start didn't end the
    // loop first.
    QTimer::singleShot(300, [] { QCoreApplication::exit(5); });
    EXPECT_EQ(QCoreApplication::exec(), 5) << "the launcher must not quit";
    // The platform's description, with the whole path of the bundle, not its bare name.
    EXPECT_EQ(updater.state().detail,
              QString::fromStdString("The application \u201C" + (home / "ZIRN.app").string() +
                                     "\u201D can't be opened: Permission denied."));
    EXPECT_EQ(updater.state().outcome, UpdaterState::Outcome::gameDidNotStart);
    EXPECT_EQ(updater.state().phase, phase);
    EXPECT_TRUE(updater.state().canPlay);
    const std::vector<std::string> lines = logged();
    // Two lines exactly: the attempt and its outcome, with no word of the launcher quitting.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "play: Build 3, " + (home / "ZIRN.app").string());
    EXPECT_TRUE(lines[1].starts_with("outcome gameDidNotStart, ")) << lines[1];
}

TEST_F(GameLaunch, PlayDoesNothingWithoutAGame) {
    const fs::path marker = home / "started";
    // The bundle could run perfectly well; only the missing record keeps it from being played. The
    // marker would give away a start.
    writeBundle(home / "ZIRN.app", "ZIRN", "#!/bin/sh\ntouch '" + marker.string() + "'\n", 0755);
    Updater updater; // no record: nothing counts as installed
    ASSERT_FALSE(updater.state().canPlay);
    const UpdaterState before = updater.state();
    updater.play();
    QTimer::singleShot(300, [] { QCoreApplication::exit(5); });
    EXPECT_EQ(QCoreApplication::exec(), 5);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(updater.state(), before);
}

TEST_F(GameLaunch, TheUpdatePageIsTheConfiguredBaseURL) {
    TempDir bin;
    const fs::path opened = bin / "opened";
    writeFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" > '" + opened.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    // The stub's folder goes first in PATH, so it is found before an xdg-open installed on the
    // machine.
    ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    ScopedEnv updates("ZIRN_UPDATES", "http://updates.example:8080/zirn/");

    Updater updater;
    updater.openUpdatePage();
    ASSERT_TRUE(waitFor(opened));
    EXPECT_EQ(readFile(opened), "http://updates.example:8080/zirn/\n");
}

TEST_F(GameLaunch, AnUpdatePageThatDoesNotOpenSaysWhyAndWhere) {
    const QString page = QStringLiteral("http://updates.example:8080/zirn/");
    struct Case {
        const char* name;
        std::optional<std::string> opener; // xdg-open's script; none: no xdg-open at all
        bool opens;
        bool noHandler = false;
        QString description; // the opener's own, when there is a handler
    };
    // Exit status 3 and a missing xdg-open both count as having no handler and carry no
    // description. Status 4 means a handler was there and failed, so the description quotes the
    // status.
    const std::vector<Case> cases = {
        {"opened", "#!/bin/sh\nexit 0\n", true},
        {"no application for web addresses", "#!/bin/sh\nexit 3\n", false, true},
        {"no xdg-open", std::nullopt, false, true},
        {"the opener failed", "#!/bin/sh\nexit 4\n", false, false, "xdg-open ended with exit status 4."},
    };
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(3));
    ScopedEnv updates("ZIRN_UPDATES", page.toStdString());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir bin;
        if (c.opener) {
            writeFile(bin / "xdg-open", *c.opener);
            fs::permissions(bin / "xdg-open", fs::perms(0755));
        }
        // PATH is replaced rather than extended, so a real xdg-open can't step in when the case
        // has none. The scripts still run, as they name /bin/sh in full and use only its built-in
        // exit.
        ScopedEnv path("PATH", bin.path().string());
        // A new Updater for each case keeps the message of one failure out of the next case's
        // starting state.
        Updater updater;
        const UpdaterState before = updater.state();
        updater.openUpdatePage();
        if (c.opens) {
            // The opener has long ended; nothing came of it.
            QTimer::singleShot(1000, [] { QCoreApplication::exit(5); });
            QCoreApplication::exec();
            EXPECT_EQ(updater.state(), before);
            continue;
        }
        // The failure arrives through the event loop, so events are processed until the state
        // changes. If it never does, the deadline ends the wait and the comparison below fails
        // instead of the test hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (updater.state() == before && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Told beside the outcome, with the address: the game can still be played, and the page asked
        // for again.
        EXPECT_EQ(updater.state(), Transition::updatePageNotOpened(before, page, c.noHandler, c.description));
    }
}
