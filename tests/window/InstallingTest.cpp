// The window while a new build is installed: the assembly runs beside the interface thread, which
// goes on answering, and closing the window waits for the swap. The assembly is held at one of its
// moments (ZIRN_HOLD_AT) for as long as a test likes, so that nothing here depends on its speed.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "BuildFixture.h"
#include "LauncherWindow.h"
#include "TempDir.h"
#include "TestServer.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

BuildFixture game(std::int64_t build) {
    BuildFixture b;
    b.build = build;
    b.directories = {"Contents/MacOS", "Contents/Resources"};
    b.files = {{"Contents/MacOS/ZIRN", "#!/bin/sh\necho " + std::to_string(build) + "\n", true},
               {"Contents/Resources/world.pak", seededBytes(200000, unsigned(build)), false, {65536}}};
    return b;
}

// Puts `build` into `home` as the installed one, as the launcher would have.
void installBuild(const BuildFixture& build, const fs::path& home) {
    for (const std::string& directory : build.directories)
        fs::create_directories(home / build.app / directory);
    for (const BuildFixture::FileSpec& file : build.files) {
        writeFile(home / build.app / file.path, file.content);
        fs::permissions(home / build.app / file.path, file.executable ? fs::perms(0755) : fs::perms(0644));
    }
    writeFile(home / "installed.json", build.manifest().toJSON());
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::set<std::string> entriesOf(const fs::path& home) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(home))
        names.insert(entry.path().filename().string());
    return names;
}

// The launcher's environment that holds the assembly at `moment` until the file `hold` is removed.
std::vector<std::string> heldAt(const char* moment, const fs::path& hold) {
    return {std::string("ZIRN_HOLD_AT=") + moment, "ZIRN_HOLD_FILE=" + hold.string()};
}

} // namespace

TEST(Installing, TheWindowAnswersEveryFrameWhileTheBundleIsAssembled) {
    TempDir dir;
    TestServer server;
    const BuildFixture build = game(3);
    build.publish(server);
    const fs::path hold = dir / "hold";
    LauncherWindow launcher(server.baseURL(), dir / "home", heldAt("assembled", hold));
    const std::uint32_t window = launcher.window();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(eventually([&] { return fs::exists(hold); }, 20s)) << "the assembly was never reached";

    // A desktop pings a window to learn whether it responds; a frame's worth of pings, one after
    // another, each answered by the interface thread while the assembly waits in the middle.
    constexpr int frames = 30;
    int answered = 0;
    while (answered < frames && launcher.x().ping(window, 30s))
        ++answered;
    EXPECT_EQ(answered, frames) << "the interface thread stopped answering during the assembly";

    fs::remove(hold);
    EXPECT_TRUE(eventually(
        [&] {
            return fs::exists(dir / "home" / "installed.json") &&
                   Manifest::fromJSON(readFile(dir / "home" / "installed.json")).build == 3;
        },
        20s));
    EXPECT_TRUE(launcher.roundTrip());
    EXPECT_EQ(describeTree(dir / "home" / "ZIRN.app"), expectedTree(build));
}

TEST(Installing, ClosingTheWindowDuringTheSwapQuitsOnceTheNewBuildIsInPlace) {
    for (const bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "a repair" : "an update");
        TempDir dir;
        TestServer server;
        const fs::path home = dir / "home";
        const BuildFixture next = game(3);
        if (repair) {
            installBuild(next, home);
            writeFile(home / "ZIRN.app" / "Contents" / "Resources" / "world.pak", "damaged");
        } else {
            installBuild(game(2), home);
        }
        next.publish(server);
        const fs::path hold = dir / "hold";
        // Held once the new bundle is complete and recorded as pending, just before the swap.
        LauncherWindow launcher(server.baseURL(), home, heldAt("pending-recorded", hold));
        const std::uint32_t window = launcher.window();
        ASSERT_NE(window, 0u);
        if (repair) {
            // The check finds the game current; the repair's shortcut does nothing until it has.
            const QPoint canvas = launcher.onScreen(300, 300);
            launcher.x().moveMouse(canvas.x(), canvas.y());
            ASSERT_TRUE(eventually(
                [&] {
                    launcher.x().pressChord({0xffe3, 0xffe1, 0x0072}); // Ctrl+Shift+R
                    return eventually([&] { return fs::exists(hold); }, 2s);
                },
                30s));
        }
        ASSERT_TRUE(eventually([&] { return fs::exists(hold); }, 20s)) << "the swap was never reached";

        launcher.x().requestClose(window);
        // The close has been dealt with, and the window is still there, answering.
        ASSERT_TRUE(launcher.roundTrip());
        EXPECT_EQ(launcher.x().windows("ZIRN").size(), 1u);
        EXPECT_FALSE(launcher.exits(0ms));
        EXPECT_TRUE(fs::exists(home / "installed.json.new"));

        fs::remove(hold);
        ASSERT_TRUE(launcher.exits(20s)) << "the window didn't close once the swap had ended";
        EXPECT_EQ(launcher.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(launcher.process().exitCode(), 0);
        // The new build is in place and recorded, and nothing of the update is left for the next
        // start to recover.
        EXPECT_EQ(entriesOf(home), (std::set<std::string>{"ZIRN.app", "installed.json"}));
        EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(next));
        EXPECT_EQ(Manifest::fromJSON(readFile(home / "installed.json")).build, 3);
    }
}
