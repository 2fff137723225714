#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include <QImage>
#include <QProcess>

#include "BuildFixture.h"
#include "LauncherWindow.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestServer.h"
#include "manifest/Sha256.h"
#include "updater/Updater.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t returnKey = 0xff0d;

QColor at(const QImage& shot, double x, double y) {
    return shot.pixelColor(int(x * LauncherWindow::scale), int(y * LauncherWindow::scale));
}

bool near(const QColor& c, int r, int g, int b, int tolerance) {
    return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
           std::abs(c.blue() - b) <= tolerance;
}

// The progress fill's left end in the bottom bar.
bool showsProgress(const QImage& shot) {
    for (double y = 490; y < 596; y += 0.5) {
        const QColor c = at(shot, 45, y);
        if (c.red() > 150 && c.red() - c.blue() > 70)
            return true;
    }
    return false;
}

// The inner point of the play button's border is gold only while it is enabled.
bool playEnabled(const QImage& shot) {
    return near(at(shot, 730.5, 542), 0xE0, 0xB6, 0x5A, 14);
}

// The line under the status holds text: a detail, which the check leaves empty.
bool showsDetail(const QImage& shot) {
    int bright = 0;
    for (double y = 546; y < 566; y += 0.5)
        for (double x = 40; x < 400; x += 0.5)
            bright += at(shot, x, y).lightness() > 90;
    return bright > 100;
}

// The status line is drawn in the colour of failure.
bool showsFailure(const QImage& shot) {
    for (double y = 520; y < 540; y += 0.5)
        for (double x = 40; x < 200; x += 0.5)
            if (near(at(shot, x, y), 0xE0, 0x70, 0x5A, 12))
                return true;
    return false;
}

// The canvas without the window controls and without the notes, whose text differs from the sample's.
const std::vector<QRect> masks = {QRect(0, 0, 60, 40), QRect(598, 90, 324, 335)};

std::string infoPlist(const std::string& executable) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" +
           std::string(Updater::gameBundleId) + "</string><key>CFBundleExecutable</key><string>" +
           executable + "</string></dict></plist>\n";
}

// A game whose executable leaves a marker file when it starts.
BuildFixture markerGame(std::int64_t build, const fs::path& marker, std::size_t padding = 0) {
    BuildFixture game;
    game.build = build;
    game.directories = {"Contents", "Contents/MacOS", "Contents/Resources"};
    game.files = {
        {"Contents/Info.plist", infoPlist("game")},
        {"Contents/MacOS/game", "#!/bin/sh\necho started > '" + marker.string() + "'\n", true},
    };
    if (padding) {
        std::string data(padding, '\0');
        std::uint32_t state = 7;
        for (char& c : data)
            c = char((state = state * 1664525u + 1013904223u) >> 24);
        game.files.push_back({"Contents/Resources/world.pak", data});
    }
    return game;
}

// Puts `game` into `home` as the installed build, as the launcher would have.
void install(const BuildFixture& game, const fs::path& home) {
    const fs::path bundle = home / game.app;
    for (const std::string& directory : game.directories)
        fs::create_directories(bundle / directory);
    for (const BuildFixture::FileSpec& file : game.files) {
        writeFile(bundle / file.path, file.content);
        fs::permissions(bundle / file.path, file.executable ? fs::perms(0755) : fs::perms(0644));
    }
    writeFile(home / "installed.json", game.manifest().toJSON());
}

long manifestRequests(const TestServer& server) {
    const auto paths = server.paths();
    return std::count(paths.begin(), paths.end(), std::string("/mac/latest.json"));
}

TEST(LauncherWindow, RunsAnUpdateInOneFixedWindowThatMatchesTheSnapshots) {
    TempDir dir;
    TestServer server;
    const BuildFixture game = markerGame(3, dir / "marker", 1 << 20);
    game.publish(server);
    // Slow objects, so that the download can be watched.
    for (const auto& [path, bytes] : game.objects())
        server.set(path, {200, bytes, 0ms, 32 << 10, 60ms});

    LauncherWindow launcher(server.baseURL(), dir / "home");
    const std::uint32_t window = launcher.window();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(launcher.x().windows("ZIRN").size(), 1u);
    EXPECT_EQ(launcher.x().geometry(window).size(), QSize(980, 600) * LauncherWindow::scale);
    const auto limits = launcher.x().sizeLimits(window);
    ASSERT_TRUE(limits.has_value());
    EXPECT_EQ(limits->first, QSize(980, 600) * LauncherWindow::scale);
    EXPECT_EQ(limits->second, QSize(980, 600) * LauncherWindow::scale);
    EXPECT_TRUE(launcher.x().undecorated(window));

    EXPECT_TRUE(launcher.waitFor(showsProgress, 20s)) << "no download progress was shown";
    const QImage ready = snapshot("ready", dir.path());
    double share = 1;
    const bool matched = launcher.waitFor(
        [&](const QImage& shot) {
            share = differingShare(shot, ready, masks, 48);
            return share < 0.002;
        },
        30s);
    EXPECT_TRUE(matched) << "share of differing pixels against the ready snapshot: " << share;
    if (!matched)
        launcher.x().grab(window).save(
            QString::fromStdString((fs::path(::testing::TempDir()) / "window.png").string()));

    // One check at launch, however often the state changed since: once the launcher has dealt
    // with what the last change set off, no second request has come.
    ASSERT_TRUE(launcher.roundTrip());
    EXPECT_EQ(manifestRequests(server), 1);
    EXPECT_EQ(launcher.x().windows("ZIRN").size(), 1u);
}

TEST(LauncherWindow, FailedCheckMatchesTheFailedSnapshot) {
    TempDir dir;
    LauncherWindow launcher("http://127.0.0.1:9/", dir / "home");
    ASSERT_NE(launcher.window(), 0u);
    const QImage failed = snapshot("failed", dir.path());
    // The status and detail texts differ from the sample's: compare all but the bottom bar's text.
    std::vector<QRect> withoutTexts = masks;
    withoutTexts.push_back(QRect(40, 490, 660, 108));
    double share = 1;
    EXPECT_TRUE(launcher.waitFor(
        [&](const QImage& shot) {
            share = differingShare(shot, failed, withoutTexts, 48);
            return share < 0.002 && !playEnabled(shot);
        },
        20s))
        << share;
}

TEST(LauncherWindow, ReturnStartsTheGameAndTheLauncherQuits) {
    TempDir dir;
    TestServer server;
    const BuildFixture game = markerGame(3, dir / "marker");
    install(game, dir / "home");
    game.publish(server);

    LauncherWindow launcher(server.baseURL(), dir / "home");
    ASSERT_TRUE(launcher.waitFor(playEnabled, 20s));
    ASSERT_TRUE(launcher.roundTrip());
    launcher.x().moveMouse(launcher.onScreen(300, 300).x(), launcher.onScreen(300, 300).y());
    launcher.x().pressKey(returnKey);
    EXPECT_TRUE(launcher.exits(30s));
    EXPECT_EQ(launcher.process().exitCode(), 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(dir / "marker") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fs::exists(dir / "marker"));
}

TEST(LauncherWindow, ReturnDoesNothingWhilePlayIsDisabled) {
    TempDir dir;
    TestServer server;
    // Build 2 is installed and running; build 3 is due, so the update waits for the game.
    const BuildFixture installed = markerGame(2, dir / "marker");
    install(installed, dir / "home");
    fs::copy_file("/bin/sleep", dir / "home" / "ZIRN.app" / "Contents" / "MacOS" / "running");
    QProcess running;
    running.start(
        QString::fromStdString((dir / "home" / "ZIRN.app" / "Contents" / "MacOS" / "running").string()),
        {"60"});
    ASSERT_TRUE(running.waitForStarted());
    markerGame(3, dir / "marker").publish(server);

    LauncherWindow launcher(server.baseURL(), dir / "home");
    ASSERT_NE(launcher.window(), 0u);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (manifestRequests(server) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(manifestRequests(server), 1);
    // The check is done and the update waits for the game: the line under the status says which
    // build is ready.
    QImage waiting;
    ASSERT_TRUE(launcher.waitFor(
        [&](const QImage& shot) {
            waiting = shot;
            return showsDetail(shot) && !showsFailure(shot);
        },
        20s));
    ASSERT_FALSE(playEnabled(waiting));

    launcher.x().moveMouse(launcher.onScreen(300, 300).x(), launcher.onScreen(300, 300).y());
    launcher.x().pressKey(returnKey);
    // Starting the game would have quit the launcher before it answered.
    EXPECT_TRUE(launcher.roundTrip());
    EXPECT_FALSE(launcher.exits(0ms));
    EXPECT_EQ(launcher.x().windows("ZIRN").size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "marker"));
    running.kill();
    running.waitForFinished();
}

TEST(LauncherWindow, DraggingTheEmptyTopAreaMovesTheWindow) {
    TempDir dir;
    LauncherWindow launcher("http://127.0.0.1:9/", dir / "home");
    const std::uint32_t window = launcher.window();
    ASSERT_NE(window, 0u);
    // Wherever the launcher puts its window as it starts, it has put it there by now.
    ASSERT_TRUE(launcher.roundTrip());
    const QRect before = launcher.x().geometry(window);
    const QPoint from = launcher.onScreen(300, 20);
    launcher.x().drag(from, from + QPoint(30, 24));
    // Every step of the drag has been dealt with, and each move it asked for carried out.
    ASSERT_TRUE(launcher.roundTrip());
    EXPECT_EQ(launcher.x().geometry(window).topLeft() - before.topLeft(), QPoint(30, 24));
    EXPECT_EQ(launcher.x().geometry(window).size(), before.size());

    // Further down the canvas a drag moves nothing.
    const QRect moved = launcher.x().geometry(window);
    const QPoint title = launcher.onScreen(300, 200);
    launcher.x().drag(title, title + QPoint(30, 24));
    ASSERT_TRUE(launcher.roundTrip());
    EXPECT_EQ(launcher.x().geometry(window), moved);
}

TEST(LauncherWindow, ClosingTheWindowEndsTheProcessEvenMidUpdate) {
    for (const bool ownControl : {false, true}) {
        SCOPED_TRACE(ownControl ? "close control" : "window manager's close");
        TempDir dir;
        TestServer server;
        const BuildFixture game = markerGame(3, dir / "marker", 1 << 20);
        game.publish(server);
        for (const auto& [path, bytes] : game.objects())
            server.set(path, {200, bytes, 0ms, 16 << 10, 100ms});

        LauncherWindow launcher(server.baseURL(), dir / "home");
        const std::uint32_t window = launcher.window();
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(launcher.waitFor(showsProgress, 20s));
        if (ownControl) {
            const QPoint control = launcher.onScreen(20, 20);
            launcher.x().click(control.x(), control.y());
        } else {
            launcher.x().requestClose(window);
        }
        EXPECT_TRUE(launcher.exits(30s));
        EXPECT_EQ(launcher.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(launcher.process().exitCode(), 0);
    }
}

} // namespace

namespace {

// Everything but the notes panel's text area, and everything but the bottom bar.
const std::vector<QRect> allButNotes = {QRect(0, 0, 598, 600), QRect(598, 0, 382, 90),
                                        QRect(598, 424, 382, 176), QRect(922, 0, 58, 600)};
const std::vector<QRect> allButBottomBar = {QRect(0, 0, 980, 486)};

} // namespace

TEST(LauncherWindow, KeysScrollTheNotesAndTabAndReturnPressALink) {
    TempDir dir;
    TestServer server;
    // A launcher too old for the latest build, with no game: failed, with both links.
    Manifest latest = ReleaseFixture::manifest(7, 1'000'000);
    latest.notes.clear();
    for (int i = 0; i < 40; ++i)
        latest.notes += "- A release note that takes a line or two of the panel, as notes do.\n";
    ReleaseFixture::publish(server, latest);

    LauncherWindow launcher(server.baseURL(), dir / "home");
    ASSERT_NE(launcher.window(), 0u);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (manifestRequests(server) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(manifestRequests(server), 1);
    QImage before;
    // Settled in the failed state: two screenshots a moment apart agree.
    ASSERT_TRUE(launcher.waitFor(
        [&](const QImage& shot) {
            const bool settled =
                showsFailure(shot) && !before.isNull() && differingShare(shot, before, {}, 0) == 0;
            before = shot;
            return settled;
        },
        30s));
    launcher.x().moveMouse(launcher.onScreen(300, 300).x(), launcher.onScreen(300, 300).y());

    // Down scrolls the notes and changes nothing else.
    launcher.x().pressKey(0xff54);
    QImage scrolled;
    EXPECT_TRUE(launcher.waitFor(
        [&](const QImage& shot) {
            scrolled = shot;
            return differingShare(shot, before, allButNotes, 16) > 0.01;
        },
        30s));
    EXPECT_LT(differingShare(scrolled, before, {QRect(598, 90, 324, 335)}, 16), 0.0005);

    // Tab rings a link in the bottom bar; the rest stays as it was.
    launcher.x().pressKey(0xff09);
    QImage ringed;
    EXPECT_TRUE(launcher.waitFor(
        [&](const QImage& shot) {
            ringed = shot;
            return differingShare(shot, scrolled, allButBottomBar, 16) > 0.001;
        },
        30s));
    EXPECT_LT(differingShare(ringed, scrolled, {QRect(0, 486, 980, 114)}, 16), 0.0005);

    // The second Tab reaches "Try again"; Return presses it rather than Play, and the launcher
    // checks again.
    launcher.x().pressKey(0xff09);
    launcher.x().pressKey(returnKey);
    const auto again = std::chrono::steady_clock::now() + 30s;
    while (manifestRequests(server) < 2 && std::chrono::steady_clock::now() < again)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(manifestRequests(server), 2);
    EXPECT_TRUE(launcher.roundTrip());
    EXPECT_FALSE(launcher.exits(0ms));
}

namespace {

bool isFill(const QColor& c) {
    return c.red() > 150 && c.red() - c.blue() > 70;
}

} // namespace

TEST(LauncherWindow, InstallingIsOnScreenWhileTheBundleIsAssembled) {
    TempDir dir;
    TestServer server;
    const BuildFixture game = markerGame(3, dir / "marker", 1 << 20);
    game.publish(server);
    // The assembly held halfway through placing the files, while the interface thread goes on:
    // whatever the window shows then is what a player sees for as long as the assembly takes.
    const fs::path hold = dir / "hold";
    LauncherWindow launcher(server.baseURL(), dir / "home",
                            {"ZIRN_HOLD_AT=assembling", "ZIRN_HOLD_FILE=" + hold.string()});
    const std::uint32_t window = launcher.window();
    ASSERT_NE(window, 0u);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(hold) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(hold)) << "the launcher never reached the assembly";
    // The installing state is painted while the assembly waits; a paint follows the state's
    // change at the window's next frame, so the window is looked at until it shows it.
    int row = -1;
    bool whole = false;
    int bright = -1;
    const bool installing = launcher.waitFor(
        [&](const QImage& shot) {
            // The track's middle row, found by its fill at the left end.
            row = -1;
            for (double y = 484; y < 598 && row < 0; y += 0.5)
                if (isFill(at(shot, 45, y)) && isFill(at(shot, 45, y + 2)))
                    row = int(y + 1);
            if (row < 0)
                return false;
            // Filled to its right end: the installing state's progress is whole.
            whole = isFill(at(shot, 698, row));
            // No detail under it (a download frame says how many MB of how many): the line below
            // the track holds nothing brighter than the bar's own background.
            double below = row;
            while (below < 598 && isFill(at(shot, 45, below)))
                below += 0.5;
            bright = 0;
            for (double y = below + 2; y < below + 22; y += 0.5)
                for (double x = 40; x < 400; x += 0.5)
                    bright += at(shot, x, y).lightness() > 90;
            return whole && bright == 0;
        },
        30s);
    ::kill(pid_t(launcher.process().processId()), SIGKILL);
    EXPECT_TRUE(installing) << "progress track's row " << row << ", filled to its end " << whole
                            << ", bright pixels under it " << bright;
}

// The repair from the window: the context menu, then the shortcut; each ends as an update ends,
// and fetches only what is damaged.
TEST(LauncherWindow, ContextMenuAndShortcutRepairTheGame) {
    TempDir dir;
    TestServer server;
    const BuildFixture game = markerGame(3, dir / "marker", 1 << 20);
    install(game, dir / "home");
    game.publish(server);
    const fs::path pack = dir / "home" / "ZIRN.app" / "Contents" / "Resources" / "world.pak";
    const fs::path executable = dir / "home" / "ZIRN.app" / "Contents" / "MacOS" / "game";
    std::string damaged = readFile(pack);
    damaged[1000] = char(damaged[1000] ^ 1);
    writeFile(pack, damaged);

    LauncherWindow launcher(server.baseURL(), dir / "home");
    // The check trusts the record: the game counts as up to date.
    ASSERT_TRUE(launcher.waitFor(playEnabled, 20s));
    server.clearLog();

    const QPoint canvas = launcher.onScreen(300, 300);
    launcher.x().click(canvas.x(), canvas.y(), 3);
    // The menu is open once its window is on screen beside the launcher's.
    const auto opened = std::chrono::steady_clock::now() + 30s;
    while (launcher.x().mappedWindows().size() < 2 && std::chrono::steady_clock::now() < opened)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(launcher.x().mappedWindows().size(), 2u) << "no context menu";
    // Drawn in the window's colours: mostly the panel's fill, no light default menu.
    std::uint32_t menuWindow = 0;
    for (const std::uint32_t shown : launcher.x().mappedWindows())
        if (shown != launcher.window())
            menuWindow = shown;
    // Mapped is not painted yet: the menu is looked at until it is drawn.
    long panelPixels = 0, menuPixels = 0;
    EXPECT_TRUE(launcher.waitFor(
        menuWindow,
        [&](const QImage& menu) {
            panelPixels = 0;
            menuPixels = long(menu.width()) * menu.height();
            for (int y = 0; y < menu.height(); ++y)
                for (int x = 0; x < menu.width(); ++x)
                    panelPixels += near(menu.pixelColor(x, y), 0x2A, 0x23, 0x1B, 8);
            return panelPixels > menuPixels / 2;
        },
        30s))
        << "panel-coloured pixels in the menu: " << panelPixels << " of " << menuPixels;
    // The launcher has dealt with the menu's showing (its hold on the keyboard included) before
    // the keys come.
    ASSERT_TRUE(launcher.roundTrip());
    launcher.x().pressKey(0xff54); // Down: the menu's first item
    launcher.x().pressKey(returnKey);
    const auto repaired = [&] { return readFile(pack) == game.files.back().content; };
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!repaired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(repaired());

    const QImage ready = snapshot("ready", dir.path());
    double share = 1;
    EXPECT_TRUE(launcher.waitFor(
        [&](const QImage& shot) {
            share = differingShare(shot, ready, masks, 48);
            return share < 0.002 && playEnabled(shot);
        },
        20s))
        << "share of differing pixels against the ready snapshot: " << share;
    const std::string object = "/mac/files/" + Sha256::hex(game.files.back().content);
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/mac/latest.json", "/mac/latest.json.sig", object}));

    // The shortcut: a mode put right, nothing to download.
    fs::permissions(executable, fs::perms(0644));
    server.clearLog();
    launcher.x().moveMouse(canvas.x(), canvas.y());
    launcher.x().pressChord({0xffe3, 0xffe1, 0x0072}); // Ctrl+Shift+R
    deadline = std::chrono::steady_clock::now() + 20s;
    while ((fs::status(executable).permissions() & fs::perms::owner_exec) == fs::perms::none &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(fs::status(executable).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(launcher.waitFor(playEnabled, 20s));
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/mac/latest.json", "/mac/latest.json.sig"}));
    EXPECT_EQ(describeTree(dir / "home" / "ZIRN.app"), expectedTree(game));
}

namespace {

constexpr std::uint32_t tabKey = 0xff09;
constexpr std::uint32_t spaceKey = 0x0020;

// Play's focus ring: gold just outside the face, where only the faint glow is otherwise.
bool playRinged(const QImage& shot) {
    return near(at(shot, 726, 542), 0xE0, 0xB6, 0x5A, 40);
}

} // namespace

// A player on the keyboard alone: Tab rings Play, then the link in the notes; Return opens the
// link in the browser, and back on Play, Space starts the game.
TEST(LauncherWindow, TabReachesPlayAndTheNotesLinkAndTheKeysPressThem) {
    TempDir dir;
    TestServer server;
    const BuildFixture game = markerGame(3, dir / "marker");
    install(game, dir / "home");
    Manifest latest = game.manifest();
    latest.notes = "## Build 3\nRead [the notes](https://zirn.example/notes) before you play.\n";
    ReleaseFixture::publish(server, latest);
    // The desktop's opener, which tells what it was asked to open.
    const fs::path opened = dir / "opened";
    writeFile(dir / "bin" / "xdg-open", "#!/bin/sh\necho \"$@\" > '" + opened.string() + "'\n");
    fs::permissions(dir / "bin" / "xdg-open", fs::perms(0755));

    LauncherWindow launcher(server.baseURL(), dir / "home",
                            {"PATH=" + (dir / "bin").string() + ":" + std::getenv("PATH")});
    ASSERT_TRUE(launcher.waitFor(playEnabled, 20s));
    ASSERT_TRUE(launcher.roundTrip());
    launcher.x().moveMouse(launcher.onScreen(300, 300).x(), launcher.onScreen(300, 300).y());
    const QImage resting = launcher.x().grab(launcher.window());
    EXPECT_FALSE(playRinged(resting)) << "a ring before any Tab";

    launcher.x().pressKey(tabKey);
    EXPECT_TRUE(launcher.waitFor(playRinged, 30s)) << "Tab didn't ring Play";

    // The notes' link: the ring leaves Play for the notes, and Return opens the link, not the game.
    launcher.x().pressKey(tabKey);
    double inNotes = 0;
    EXPECT_TRUE(launcher.waitFor(
        [&](const QImage& shot) {
            inNotes = differingShare(shot, resting, {QRect(0, 0, 580, 600), QRect(580, 440, 400, 160)}, 16);
            return !playRinged(shot) && inNotes > 0.0005;
        },
        30s))
        << "share of the notes panel changed: " << inNotes;
    launcher.x().pressKey(returnKey);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(opened) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(opened));
    EXPECT_EQ(readFile(opened), "https://zirn.example/notes\n");
    EXPECT_TRUE(launcher.roundTrip());
    EXPECT_FALSE(fs::exists(dir / "marker"));

    // Back to Play; Space presses it.
    launcher.x().pressChord({0xffe1, tabKey}); // Shift+Tab
    EXPECT_TRUE(launcher.waitFor(playRinged, 30s));
    launcher.x().pressKey(spaceKey);
    EXPECT_TRUE(launcher.exits(30s));
    const auto started = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(dir / "marker") && std::chrono::steady_clock::now() < started)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fs::exists(dir / "marker"));
}

// A player on the keyboard alone presses "Try again" while the server is away. The link goes with
// the check, and the focus with it to Play: once the game is up to date Play is ringed, and
// Return starts the game rather than checking again.
TEST(LauncherWindow, AfterTryAgainByKeyboardReturnStartsTheGame) {
    TempDir dir;
    TestServer server;
    const BuildFixture game = markerGame(3, dir / "marker");
    install(game, dir / "home");
    // Nothing published yet: the check fails, and the game installed can still be played.
    LauncherWindow launcher(server.baseURL(), dir / "home");
    ASSERT_TRUE(launcher.waitFor(playEnabled, 30s));
    ASSERT_EQ(manifestRequests(server), 1);
    ASSERT_TRUE(launcher.roundTrip());
    launcher.x().moveMouse(launcher.onScreen(300, 300).x(), launcher.onScreen(300, 300).y());
    const QImage resting = launcher.x().grab(launcher.window());

    // Tab rings "Try again", the bar's first control, not Play.
    launcher.x().pressKey(tabKey);
    EXPECT_TRUE(launcher.waitFor(
        [&](const QImage& shot) {
            return !playRinged(shot) && differingShare(shot, resting, allButBottomBar, 16) > 0.001;
        },
        30s))
        << "Tab didn't ring Try again";

    // The server back; Return presses the link, and the check finds the game up to date.
    game.publish(server);
    launcher.x().pressKey(returnKey);
    EXPECT_TRUE(
        launcher.waitFor([](const QImage& shot) { return playEnabled(shot) && playRinged(shot); }, 30s))
        << "Play isn't ringed once the game is up to date";
    EXPECT_EQ(manifestRequests(server), 2);

    launcher.x().pressKey(returnKey);
    EXPECT_TRUE(launcher.exits(30s)) << "Return didn't start the game";
    const auto started = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(dir / "marker") && std::chrono::steady_clock::now() < started)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fs::exists(dir / "marker"));
    EXPECT_EQ(manifestRequests(server), 2);
}
