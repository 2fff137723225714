#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "QtApp.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestServer.h"
#include "updater/Wording.h"

namespace {

namespace fs = std::filesystem;

struct LauncherRun {
    bool finished;
    bool crashed;
    int exitCode;
    QStringList out;
    QStringList err;
};

// Runs the launcher as `command` in a shell (so that a test can pull the ground from under it),
// with the environment changed by `set` (an empty value removes the variable).
LauncherRun launch(const QString& command, const std::map<QString, QString>& set,
                   const fs::path& workingDir) {
    ensureQtApp();
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LAUNCHER", ZIRN_LAUNCHER_BINARY);
    for (const auto& [name, value] : set) {
        if (value.isNull())
            env.remove(name);
        else
            env.insert(name, value);
    }
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(workingDir.string()));
    process.start("/bin/sh", {"-c", command});
    const bool finished = process.waitForFinished(30000);
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    return {finished, process.exitStatus() == QProcess::CrashExit, process.exitCode(),
            QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
            QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts)};
}

} // namespace

TEST(StartUp, AnEmptyGameDirIsTheDefaultHomeInBothModes) {
    TestServer server;
    TempDir dir;
    ReleaseFixture::publish(server, ReleaseFixture::manifest(7));
    // The default home, under the user's data folder.
    ReleaseFixture::install(dir / "data" / "ZIRN Launcher", ReleaseFixture::manifest(7));
    const std::map<QString, QString> env = {
        {"ZIRN_GAME_DIR", ""},
        {"XDG_DATA_HOME", QString::fromStdString((dir / "data").string())},
        {"ZIRN_UPDATES", QString::fromStdString(server.baseURL())}};

    const LauncherRun headless = launch("exec \"$LAUNCHER\" --headless", env, dir.path());
    ASSERT_TRUE(headless.finished) << "the headless run hangs";
    EXPECT_EQ(headless.exitCode, 0) << headless.out.join('\n').toStdString();
    EXPECT_EQ(headless.out.value(headless.out.size() - 1),
              "[launcher] " + Wording::finalLine(Transition::upToDate({}, 7)));

    // The window mode gets as far as the platform: the offscreen one draws nowhere, so the
    // process runs until it is stopped rather than aborting at start.
    QProcess window;
    QProcessEnvironment windowEnv = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : env)
        windowEnv.insert(name, value);
    windowEnv.insert("QT_QPA_PLATFORM", "offscreen");
    window.setProcessEnvironment(windowEnv);
    window.start(ZIRN_LAUNCHER_BINARY, {});
    ASSERT_TRUE(window.waitForStarted());
    EXPECT_FALSE(window.waitForFinished(3000))
        << "exit " << window.exitCode() << ": " << window.readAllStandardError().toStdString();
    window.kill();
    window.waitForFinished();
}

TEST(StartUp, AHomeThatCantBeUsedEndsFailedWithTheWholePath) {
    TestServer server;
    TempDir dir;
    ReleaseFixture::publish(server, ReleaseFixture::manifest(7));
    writeFile(dir / "file", "not a folder");
    const QString updates = QString::fromStdString(server.baseURL());
    struct Case {
        const char* name;
        QString command;
        std::map<QString, QString> env;
        QString finalLine;
    };
    const std::vector<Case> cases = {
        // A relative home is made absolute at start; here the current folder is already gone.
        {"relative home, current folder removed",
         "mkdir gone && cd gone && rmdir ../gone && exec \"$LAUNCHER\" --headless",
         {{"ZIRN_GAME_DIR", "games/zirn"}, {"ZIRN_UPDATES", updates}},
         "[launcher] failed: Couldn't check for updates. The game folder \u201Cgames/zirn\u201D "
         "(ZIRN_GAME_DIR) can't "
         "be found from the current folder: No such file or directory."},
        {"home is a file",
         "exec \"$LAUNCHER\" --headless",
         {{"ZIRN_GAME_DIR", QString::fromStdString((dir / "file").string())}, {"ZIRN_UPDATES", updates}},
         "[launcher] failed: The update didn't finish. Couldn't create the folder \u201C" +
             QString::fromStdString((dir / "file" / "staging").string()) + "\u201D: Not a directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LauncherRun run = launch(c.command, c.env, dir.path());
        ASSERT_TRUE(run.finished) << "the headless run hangs";
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out.value(run.out.size() - 1), c.finalLine) << run.out.join('\n').toStdString();
    }
    // The file in the home's place is left as it was.
    EXPECT_EQ(readFile(dir / "file"), "not a folder");
}

TEST(StartUp, WindowModeWithoutADisplaySaysSoInOneLine) {
    TempDir dir;
    const QString home = QString::fromStdString((dir / "home").string());
    struct Case {
        const char* arguments;
        std::map<QString, QString> env;
        QString reason;
    };
    const std::vector<Case> cases = {
        {"", {{"DISPLAY", QString()}}, "there is no display to open the window on (DISPLAY isn't set)"},
        {"--snapshot",
         {{"DISPLAY", QString()}},
         "there is no display to open the window on (DISPLAY isn't set)"},
        // What the launcher doesn't know, an option or a word, is left alone, and the window is still
        // what it asks for.
        {"stray --unknown -x",
         {{"DISPLAY", QString()}},
         "there is no display to open the window on (DISPLAY isn't set)"},
        // A display that nothing serves.
        {"", {{"DISPLAY", "127.0.0.1:91"}}, "the display \"127.0.0.1:91\" can't be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("arguments: ") + c.arguments);
        std::map<QString, QString> env = c.env;
        env.insert({{"WAYLAND_DISPLAY", QString()},
                    {"QT_QPA_PLATFORM", QString()},
                    {"ZIRN_GAME_DIR", home},
                    {"ZIRN_UPDATES", "http://127.0.0.1:9/"}});
        const LauncherRun run = launch(QStringLiteral("exec \"$LAUNCHER\" ") + c.arguments, env, dir.path());
        ASSERT_TRUE(run.finished);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_EQ(run.err,
                  QStringList{"zirn-launcher: " + c.reason +
                              "; \"zirn-launcher --headless\" checks and updates without a display."});
    }
    // Nothing was written into the home.
    EXPECT_FALSE(fs::exists(dir / "home"));
}
