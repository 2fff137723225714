/*
 * Runs the launcher with --headless against a local test server and a temporary game home, and
 * judges it by its exit status, printed lines, the bundle it leaves and its log. A test publishes
 * a release first and, where a game should already be there, installs one. Expected lines are
 * mostly built with Transition and Wording instead of being spelled out. The log tests set the
 * environment themselves and pass the log through linesOf, loggedLines and expectInOrder, in that
 * order.
 */
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "LauncherRun.h"
#include "QtApp.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestServer.h"
#include "manifest/Release.h"
#include "updater/Wording.h"

TEST(Headless, UpToDateGameEndsReady) {
    TestServer server;
    TempDir home;
    ReleaseFixture::publish(server, ReleaseFixture::manifest(7));
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(7));

    const LauncherRun run = runLauncher("--headless", server.baseURL(), home.path());

    EXPECT_EQ(run.exitCode, 0);
    // The watcher samples twice a second, so a quick check may end before it prints its outcome.
    const UpdaterState upToDate = Transition::upToDate({}, 7);
    QStringList expected = {"[launcher] " + Wording::progressLine(Transition::checking({})),
                            "[launcher] " + Wording::progressLine(upToDate),
                            "[launcher] " + Wording::finalLine(upToDate)};
    // Two lines mean that the sampling missed the outcome, so the middle one is dropped from the
    // expectation; three must match in full, and any other count fails the comparison.
    if (run.lines.size() == 2)
        expected.removeAt(1);
    EXPECT_EQ(run.lines, expected);

    TempDir out;
    const LauncherRun toFile = runLauncher("--headless", server.baseURL(), home.path(), out / "lines.txt");
    EXPECT_EQ(toFile.exitCode, 0);
    // Only the last line is compared, since the number before it depends on timing. value() gives
    // an empty string for an index outside the list, so a run that printed nothing fails here
    // instead of reading past the end.
    EXPECT_EQ(toFile.lines.value(toFile.lines.size() - 1),
              "[launcher] " + Wording::finalLine(Transition::upToDate({}, 7)));
}

TEST(Headless, NoGameAndNoServerEndsFailed) {
    TempDir home;
    // Nothing is expected to listen on port 1, so the request fails. With no game to fall back on
    // the status is 1; the log test below makes the same failed check with build 7 installed and
    // gets 0.
    const LauncherRun run = runLauncher("--headless", "http://127.0.0.1:1/", home.path());

    EXPECT_EQ(run.exitCode, 1);
    ASSERT_GE(run.lines.size(), 2);
    EXPECT_EQ(run.lines.front(), "[launcher] Checking for updates… ");
    EXPECT_TRUE(run.lines.back().startsWith("[launcher] failed: Couldn't reach the update server. "))
        << run.lines.back().toStdString();
    // A third line is there only if the failed state was sampled before the end. It has the words
    // of the last line without "failed: ", so "[launcher] failed: Couldn't…" is compared as
    // "[launcher] Couldn't…".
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
    // Serves the same objects again, each held back for 700 ms. That is longer than the half
    // second between two samples, so at least one sample should fall into the download.
    for (const auto& [path, body] : build.objects())
        server.set(path, {200, body, std::chrono::milliseconds(700)});

    const LauncherRun run = runLauncher("--headless", server.baseURL(), home.path());

    EXPECT_EQ(run.exitCode, 0) << run.lines.join("\n").toStdString();
    EXPECT_TRUE(run.lines.contains("[launcher] Downloading ZIRN… 0 MB of 1 MB"))
        << run.lines.join("\n").toStdString();
    EXPECT_EQ(run.lines.back(), "[launcher] " + Wording::finalLine(Transition::upToDate({}, 3)));
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(build));
}

namespace {

// Empty parts are skipped because the last newline would otherwise leave an empty line at the end,
// which loggedLines would report as unstamped.
QStringList linesOf(const std::filesystem::path& file) {
    return QString::fromStdString(readFile(file)).split('\n', Qt::SkipEmptyParts);
}

// The texts of a run's lines in the log; every line is checked to be stamped, by one process.
QStringList loggedLines(const QStringList& lines) {
    const QRegularExpression stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[(\d+)\] (.*)$)");
    QStringList texts;
    QString process;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = stamped.match(line);
        EXPECT_TRUE(match.hasMatch()) << line.toStdString();
        // The first line's number becomes the one that the others must have, so a caller passes
        // the lines of a single run. A line that doesn't match adds an empty text, which keeps the
        // positions in step with the input.
        if (process.isEmpty())
            process = match.captured(1);
        EXPECT_EQ(match.captured(1), process) << line.toStdString();
        texts.push_back(match.captured(2));
    }
    return texts;
}

// Each pattern matches a line after the one the pattern before it matched.
void expectInOrder(const QStringList& lines, const QStringList& patterns) {
    qsizetype from = 0;
    for (const QString& pattern : patterns) {
        const QRegularExpression expression("^" + pattern + "$");
        const qsizetype at = lines.indexOf(expression, from);
        EXPECT_GE(at, 0) << "no line " << pattern.toStdString() << " in\n" << lines.join('\n').toStdString();
        // A match at 4 makes the next search begin at 5, and lines in between are allowed. A
        // pattern that isn't found leaves the position alone, so the later ones are still checked.
        if (at >= 0)
            from = at + 1;
    }
}

QProcessEnvironment launcherEnvironment(const std::string& updates, const std::filesystem::path& home,
                                        const std::filesystem::path& state) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZIRN_UPDATES", QString::fromStdString(updates));
    environment.insert("ZIRN_GAME_DIR", QString::fromStdString(home.string()));
    environment.insert("XDG_STATE_HOME", QString::fromStdString(state.string()));
    return environment;
}

} // namespace

// The log of a run tells how it was started, each request with its answer, size and time, the
// outcome with its words and how long the check took; a failed request with the failure.
TEST(Headless, LogsTheCheckWithItsRequestsAndOutcome) {
    TestServer server;
    TempDir home;
    TempDir state;
    ReleaseFixture::publish(server, ReleaseFixture::manifest(7));
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(7));
    // Escaped because the address goes into patterns, where its dots would match any character. It
    // ends with a slash, which is why the paths below begin with mac.
    const QString url = QRegularExpression::escape(QString::fromStdString(server.baseURL()));
    const QString log = QString::fromStdString((state / "ZIRN Launcher" / "launcher.log").string());

    const ProgramRun run = runProgram({"--headless", "--limit-rate", "500K"},
                                      launcherEnvironment(server.baseURL(), home.path(), state.path()));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, "");
    // The rate 500K is 500 times 1024, hence the 512000 bytes a second. Sizes must begin with a
    // digit from 1 to 9, so an empty answer doesn't pass.
    expectInOrder(loggedLines(linesOf(log.toStdString())),
                  {"zirn-launcher build " + QString::number(Release::launcherBuild) +
                       " starts, headless: .*" + " --headless --limit-rate 500K",
                   "downloads limited to 512000 bytes a second",
                   "check begins: game home " +
                       QRegularExpression::escape(QString::fromStdString(home.path())) + ", update server " +
                       url,
                   "GET " + url + R"(mac/latest\.json: 200, [1-9]\d* bytes in \d+\.\d{3} s)",
                   "GET " + url + R"(mac/latest\.json\.sig: 200, [1-9]\d* bytes in \d+\.\d{3} s)",
                   "outcome upToDate, ready: Up to date · Build 7", R"(check ends after \d+\.\d{3} s)",
                   "ends with status 0: ready: Up to date Build 7"});

    // A second run appends to the same log; its failed request says why, as the outcome does.
    const ProgramRun unreachable =
        runProgram({"--headless"}, launcherEnvironment("http://127.0.0.1:1/", home.path(), state.path()));
    EXPECT_EQ(unreachable.exitCode, 0);
    const QStringList lines = linesOf(log.toStdString());
    // indexOf takes only a match of the whole line, so the leading .* is needed for the stamp. The
    // search begins at 1 to pass over the first run's own start line.
    const qsizetype second = lines.indexOf(QRegularExpression(".* starts, headless: .*"), 1);
    ASSERT_GT(second, 0);
    // Only the second run's lines go in: the two runs are different processes, and loggedLines
    // expects one number throughout.
    const QStringList logged = loggedLines(lines.mid(second));
    const QString last = unreachable.out.trimmed().split('\n').back().mid(QString("[launcher] ").size());
    expectInOrder(
        logged,
        {"check begins: .*",
         R"(GET http://127\.0\.0\.1:1/mac/latest\.json: no answer, 0 bytes in \d+\.\d{3} s, failed: .+)",
         "outcome checkFailed, ready: .+", "ends with status 0: " + QRegularExpression::escape(last)});
    const qsizetype request = logged.indexOf(QRegularExpression("GET .*"));
    ASSERT_GE(request, 0);
    const QString why =
        logged[request].mid(logged[request].indexOf(", failed: ") + QString(", failed: ").size());
    EXPECT_TRUE(last.contains(why)) << why.toStdString();
}

// A log folder that can't be made (here under a file: the tests run as root, whom permissions don't
// stop) is said once on standard error with the system's reason, and the run goes on as ever.
TEST(Headless, LogThatCantBeKeptIsSaidOnceAndTheRunSucceeds) {
    TestServer server;
    TempDir home;
    TempDir state;
    writeFile(state / "file", "not a folder");
    ReleaseFixture::publish(server, ReleaseFixture::manifest(7));
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(7));

    const ProgramRun run = runProgram(
        {"--headless"}, launcherEnvironment(server.baseURL(), home.path(), state / "file" / "state"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.endsWith("[launcher] " + Wording::finalLine(Transition::upToDate({}, 7)) + "\n"))
        << run.out.toStdString();
    const QString warning = QString::fromStdString(
        "zirn-launcher: no log is kept: Couldn't create the folder \u201C" +
        (state / "file" / "state" / "ZIRN Launcher").string() + "\u201D: Not a directory.\n");
    EXPECT_EQ(run.err.count(warning), 1) << run.err.toStdString();
    EXPECT_EQ(run.err.count("zirn-launcher:"), 1) << run.err.toStdString();
}
