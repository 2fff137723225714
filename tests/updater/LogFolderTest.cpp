#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "QtApp.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestServer.h"
#include "platform/ActivityLog.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;

// The log folder that doesn't open says why and where the log is, as the download page does; only
// the words change. One that opens is handed to the desktop as its file URL.
TEST(LogFolder, AFolderThatDoesNotOpenSaysWhyAndWhere) {
    ensureQtApp();
    TempDir home, state;
    ScopedEnv gameDir("ZIRN_GAME_DIR", home.path().string());
    ScopedEnv updates("ZIRN_UPDATES", "http://127.0.0.1:9/");
    ScopedEnv stateHome("XDG_STATE_HOME", state.path().string());
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(3));
    const fs::path folder = state / "ZIRN Launcher";
    struct Case {
        const char* name;
        std::optional<std::string> opener; // xdg-open's script; none: no xdg-open at all
        bool logKept;                      // the folder is there
        bool opens;
        bool noHandler = false;
        QString description; // the system's or the opener's own, when there is a handler
    };
    const std::vector<Case> cases = {
        {"opened", "#!/bin/sh\necho $$ > \"$0.pid\"\necho \"$@\" > \"$0.args\"\n", true, true},
        {"no application for folders", "#!/bin/sh\nexit 3\n", true, false, true},
        {"no xdg-open", std::nullopt, true, false, true},
        {"the opener failed", "#!/bin/sh\nexit 4\n", true, false, false,
         "xdg-open ended with exit status 4."},
        {"no log kept yet", "#!/bin/sh\necho \"$@\" > \"$0.args\"\n", false, false, false,
         "No such file or directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        if (c.logKept)
            fs::create_directories(folder);
        TempDir bin;
        if (c.opener) {
            writeFile(bin / "xdg-open", *c.opener);
            fs::permissions(bin / "xdg-open", fs::perms(0755));
        }
        ScopedEnv path("PATH", bin.path().string());
        Updater updater;
        // At rest, as a window is once its first check has ended (here, one that found no server).
        runTask(updater.check());
        const UpdaterState before = updater.state();
        updater.openLogFolder();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        if (c.opens) {
            const fs::path args = bin / "xdg-open.args";
            // Waited for whole: the shell creates the file before it writes the line.
            while ((!fs::exists(args) || !readFile(args).ends_with('\n')) &&
                   std::chrono::steady_clock::now() < deadline)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            EXPECT_EQ(readFile(args), "file://" + state.path().string() + "/ZIRN%20Launcher\n");
            // The opener ends, and the launcher takes its exit status in: the process stays a
            // zombie until Qt's event loop has reaped it, and reaping it is what reports the end.
            const std::string pid = readFile(bin / "xdg-open.pid");
            const fs::path process = "/proc/" + pid.substr(0, pid.find('\n'));
            while (fs::exists(process) && std::chrono::steady_clock::now() < deadline)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            EXPECT_FALSE(fs::exists(process));
            QCoreApplication::processEvents();
            // Nothing came of it.
            EXPECT_EQ(updater.state(), before);
            continue;
        }
        while (updater.state() == before && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(fs::exists(bin / "xdg-open.args")) << "a folder that isn't there isn't asked for";
        // Told beside the outcome, with where the log is; everything else stays.
        EXPECT_EQ(updater.state(),
                  Transition::logFolderNotOpened(before, folder, c.noHandler, c.description));
    }
}

// While a check runs, its state is what the player follows: a folder that doesn't open is told in
// the log, not over the check's words.
TEST(LogFolder, WhileACheckRunsTheFailureGoesToTheLog) {
    ensureQtApp();
    TempDir home, state, bin;
    TestServer server;
    ScopedEnv gameDir("ZIRN_GAME_DIR", home.path().string());
    ScopedEnv updates("ZIRN_UPDATES", server.baseURL());
    ScopedEnv stateHome("XDG_STATE_HOME", state.path().string());
    ActivityLog::open([](const std::exception&) {});
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(3));
    writeFile(bin / "xdg-open", "#!/bin/sh\nexit 4\n");
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    ScopedEnv path("PATH", bin.path().string());
    server.set("/mac/latest.json", {.body = "{}", .held = true});

    Updater updater;
    QMetaObject::invokeMethod(&updater, [&updater] { updater.check(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto runUntil = [&](const std::function<bool()>& done) {
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    ASSERT_TRUE(runUntil([&] { return updater.busy() && server.waitForRequests(1); }));
    const UpdaterState checking = updater.state();
    updater.openLogFolder();
    const fs::path log = state / "ZIRN Launcher" / "launcher.log";
    ASSERT_TRUE(runUntil([&] {
        return fs::exists(log) && readFile(log).find("The log folder didn't open.") != std::string::npos;
    }));
    EXPECT_NE(readFile(log).find("xdg-open ended with exit status 4."), std::string::npos);
    EXPECT_EQ(updater.state(), checking);
    server.release("/mac/latest.json");
    EXPECT_TRUE(runUntil([&] { return !updater.busy(); }));
}
