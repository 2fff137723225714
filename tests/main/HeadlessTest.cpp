#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "LauncherRun.h"
#include "QtApp.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestServer.h"

TEST(Headless, UpToDateGameEndsReady) {
    TestServer server;
    TempDir home;
    ReleaseFixture::publish(server, ReleaseFixture::manifest(7));
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(7));

    const LauncherRun run = runLauncher("--headless", server.baseURL(), home.path());

    EXPECT_EQ(run.exitCode, 0);
    // The watcher samples twice a second, so a quick check may end before it prints its outcome.
    QStringList expected = {"[launcher] Checking for updates… ", "[launcher] Up to date Build 7",
                            "[launcher] ready: Up to date Build 7"};
    if (run.lines.size() == 2)
        expected.removeAt(1);
    EXPECT_EQ(run.lines, expected);

    TempDir out;
    const LauncherRun toFile = runLauncher("--headless", server.baseURL(), home.path(), out / "lines.txt");
    EXPECT_EQ(toFile.exitCode, 0);
    EXPECT_EQ(toFile.lines.value(toFile.lines.size() - 1), "[launcher] ready: Up to date Build 7");
}

TEST(Headless, NoGameAndNoServerEndsFailed) {
    TempDir home;
    const LauncherRun run = runLauncher("--headless", "http://127.0.0.1:1/", home.path());

    EXPECT_EQ(run.exitCode, 1);
    ASSERT_GE(run.lines.size(), 2);
    EXPECT_EQ(run.lines.front(), "[launcher] Checking for updates… ");
    EXPECT_TRUE(run.lines.back().startsWith("[launcher] failed: Couldn't reach the update server. "))
        << run.lines.back().toStdString();
    if (run.lines.size() == 3) {
        EXPECT_EQ(run.lines[1], "[launcher] " + run.lines.back().mid(QString("[launcher] failed: ").size()));
    }
    EXPECT_LE(run.lines.size(), 3);
}

TEST(Headless, InstallsFromNothingAndReportsProgress) {
    TestServer server;
    TempDir home;
    BuildFixture build;
    build.build = 3;
    build.files = {{"Contents/MacOS/ZIRN", "#!/bin/sh\n", true},
                   {"Contents/data", std::string(300000, 'q'), false, {100000}, true}};
    build.publish(server);
    for (const auto& [path, body] : build.objects())
        server.set(path, {200, body, std::chrono::milliseconds(700)});

    const LauncherRun run = runLauncher("--headless", server.baseURL(), home.path());

    EXPECT_EQ(run.exitCode, 0) << run.lines.join("\n").toStdString();
    EXPECT_TRUE(run.lines.contains("[launcher] Downloading ZIRN… 0 MB of 1 MB"))
        << run.lines.join("\n").toStdString();
    EXPECT_EQ(run.lines.back(), "[launcher] ready: Up to date Build 3");
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(build));
}
