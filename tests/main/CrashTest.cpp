/*
 * Runs the launcher as a child process against a test server, stops it part way through an
 * install, update or repair, and checks that a later run ends with the whole game. The fixture's
 * tests work in temporary homes, empty or copied from one installed build 1, while the server
 * already offers build 2. Where downloads are checked, the server's log is cleared between the
 * runs, or the first run's requests would count against the second.
 */
#include <random>
#include <thread>

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "QtApp.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestServer.h"
#include "manifest/Sha256.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;

namespace {

// Builds share most of their bytes, so an update has both data to reuse and data to fetch. Each
// level pack is 49000 bytes: the first 20000 and last 9000 depend on i alone, the middle 20000 on
// the build too. For level3 the middle seed is 103 in build 1 and 203 in build 2.
BuildFixture version(int build) {
    BuildFixture b;
    b.build = build;
    b.directories = {"Contents/MacOS", "Contents/Resources/Empty"};
    b.files = {{"Contents/MacOS/ZIRN", "#!/bin/sh\necho " + std::to_string(build) + "\n", true}};
    for (int i = 0; i < 12; ++i)
        b.files.push_back({"Contents/Resources/level" + std::to_string(i) + ".pak",
                           seededBytes(20000, unsigned(i)) + seededBytes(20000, unsigned(100 * build + i)) +
                               seededBytes(9000, unsigned(i)),
                           false,
                           {20000, 20000},
                           i % 2 == 0});
    b.files.push_back({"Contents/Resources/notes.txt", std::string(5000 + build, 'n'), false, {}, true});
    // Going from build 1 to build 2 therefore also adds a file, not just changed ones.
    if (build % 2 == 0)
        b.files.push_back({"Contents/Resources/only-even.bin", seededBytes(3000, 77)});
    b.links = {{"Contents/Current", "Resources"}};
    return b;
}

struct Outcome {
    // True for a crash the launcher makes itself and for a kill from launch() alike; exitCode
    // means something only when this is false.
    bool crashed;
    int exitCode;
    QString output;
};

// Runs the launcher once and waits for its end. With crashAt null no crash point is added to the
// environment; with killAfter zero the run gets 60 seconds, and overrunning them fails the test. A
// positive killAfter is a deadline: a launcher that finishes earlier is not killed and returns its
// normal exit code.
Outcome launch(const std::string& updates, const fs::path& home, const char* crashAt = nullptr,
               std::chrono::milliseconds killAfter = std::chrono::milliseconds(0),
               const QString& mode = QStringLiteral("--headless")) {
    ensureQtApp();
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZIRN_UPDATES", QString::fromStdString(updates));
    env.insert("ZIRN_GAME_DIR", QString::fromStdString(home.string()));
    if (crashAt)
        env.insert("ZIRN_CRASH_AT", crashAt);
    process.setProcessEnvironment(env);
    process.start(ZIRN_LAUNCHER_BINARY, {mode});
    process.waitForStarted();
    const bool kill = killAfter.count() > 0;
    if (!process.waitForFinished(kill ? int(killAfter.count()) : 60000)) {
        EXPECT_TRUE(kill) << "the launcher did not finish";
        process.kill();
        // Waits for the killed process to be gone, so that the caller can look at its folder
        // without it still writing there.
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::CrashExit, process.exitCode(),
            QString::fromUtf8(process.readAllStandardOutput())};
}

// Names of the objects a stopped run left in staging, empty when there is no such folder. A
// SHA-256 in hex has 64 characters, so entries with names of another length are not counted as
// finished objects.
std::set<std::string> stagedObjects(const fs::path& home) {
    std::set<std::string> names;
    if (fs::exists(home / "staging"))
        for (const auto& entry : fs::directory_iterator(home / "staging"))
            if (entry.path().filename().string().size() == 64)
                names.insert(entry.path().filename().string());
    return names;
}

// What a power cut can leave of a bundle whose files never reached the disk, where a kill leaves
// them whole: files without their data.
void loseData(const fs::path& bundle) {
    // The files keep their names and lose their content, so a check that they merely exist would
    // still pass.
    for (const char* file : {"Contents/MacOS/ZIRN", "Contents/Resources/level3.pak"})
        fs::resize_file(bundle / file, 0);
}

std::vector<std::string> fetchedObjects(const TestServer& server) {
    std::vector<std::string> names;
    // The prefix is 11 characters long, so the 64 after it are the object's hash. Repeated
    // requests stay in the list, which lets a caller count how often an object was fetched.
    for (const std::string& path : server.paths())
        if (path.starts_with("/mac/files/"))
            names.push_back(path.substr(11, 64));
    return names;
}

// After a run that ends well: the bundle is exactly the build, and nothing of the update is left.
void expectCleanlyInstalled(const fs::path& home, const BuildFixture& build, const std::string& context) {
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(build)) << context;
    EXPECT_EQ(Manifest::fromJSON(readFile(home / "installed.json")).build, build.build) << context;
    // A leftover staging folder, ZIRN.app.new or installed.json.new fails here by its name.
    for (const auto& entry : fs::directory_iterator(home)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "ZIRN.app" || name == "installed.json") << context << ": left behind " << name;
    }
}

class Crash : public testing::Test {
protected:
    void SetUp() override {
        // The order matters: build 1 is installed while it is the published one, and build 2 is
        // published afterwards, so each later launch on a copy finds an update waiting.
        v1.publish(server);
        ASSERT_EQ(launch(server.baseURL(), installedV1.path()).exitCode, 0);
        v2.publish(server);
    }

    // A game home with build 1 installed, copied for one run.
    void copyInstalled(const fs::path& to) const {
        // Without copy_symlinks the link Contents/Current would be followed and become a real
        // folder, and the copy would no longer match build 1's tree.
        fs::copy(installedV1.path(), to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    const BuildFixture v1 = version(1);
    const BuildFixture v2 = version(2);
    TestServer server;
    TempDir installedV1;
};

} // namespace

TEST_F(Crash, AtEveryStepOfTheSwapTheNextRunFinishesTheUpdate) {
    for (const char* moment : {"planned", "assembling", "assembled", "flushed", "pending-recorded",
                               "moved-aside", "moved-in", "recorded"}) {
        TempDir home;
        copyInstalled(home.path());
        const Outcome crash = launch(server.baseURL(), home.path(), moment);
        ASSERT_TRUE(crash.crashed) << moment << " was never reached: " << crash.output.toStdString();
        // Taken before the second run, because a run that ends well removes the staging folder.
        const auto staged = stagedObjects(home.path());
        server.clearLog();

        const Outcome again = launch(server.baseURL(), home.path());

        EXPECT_EQ(again.exitCode, 0) << moment << ": " << again.output.toStdString();
        EXPECT_TRUE(
            again.output.endsWith("[launcher] " + Wording::finalLine(Transition::upToDate({}, 2)) + "\n"))
            << again.output.toStdString();
        expectCleanlyInstalled(home.path(), v2, moment);
        // Whatever was staged whole at the crash must be used from there, however early the crash
        // came.
        for (const std::string& fetched : fetchedObjects(server))
            EXPECT_FALSE(staged.contains(fetched)) << moment << ": fetched a staged object again";
        // From "assembled" on the new bundle has been built, so the second run has to finish
        // without a single object request. At the two earlier moments it may still fetch what was
        // not staged.
        if (std::string(moment) != "planned" && std::string(moment) != "assembling") {
            EXPECT_TRUE(fetchedObjects(server).empty())
                << moment << ": the finished download was fetched again";
        }
    }
}

TEST_F(Crash, KilledAtRandomMomentsOfTheDownloadAndTheNextRunFinishes) {
    // Replaces the objects published in SetUp() with ones served at a 15 ms interval, so that the
    // download lasts long enough for the kills to fall inside it.
    for (const auto& [path, body] : v2.objects())
        server.set(path, {200, body, std::chrono::milliseconds(0), 4096, std::chrono::milliseconds(15)});
    // A fixed seed gives the same six delays on each run of the test, so a failure can be repeated
    // with the same timing.
    std::mt19937 random(20261216);
    for (int round = 0; round < 6; ++round) {
        TempDir home;
        copyInstalled(home.path());
        // The remainder is 0 to 899, so the kill comes after 50 to 949 ms.
        const auto after = std::chrono::milliseconds(50 + random() % 900);
        // The outcome is ignored on purpose: a launcher that finished before the deadline is a
        // valid round too, and the second run then has to leave the game as it is.
        launch(server.baseURL(), home.path(), nullptr, after);
        const auto staged = stagedObjects(home.path());
        server.clearLog();

        const Outcome again = launch(server.baseURL(), home.path());

        const std::string context = "killed after " + std::to_string(after.count()) + " ms";
        EXPECT_EQ(again.exitCode, 0) << context << ": " << again.output.toStdString();
        expectCleanlyInstalled(home.path(), v2, context);
        for (const std::string& fetched : fetchedObjects(server))
            EXPECT_FALSE(staged.contains(fetched)) << context << ": fetched a staged object again";
    }
}

TEST_F(Crash, AtEveryStepOfARepairTheNextRepairEndsWithTheWholeGame) {
    // A home already updated to build 2, so that the repairs below have no update to make and
    // differ from it only by the damage.
    TempDir current;
    copyInstalled(current.path());
    ASSERT_EQ(launch(server.baseURL(), current.path()).exitCode, 0);
    for (const char* moment : {"planned", "assembling", "assembled", "flushed", "pending-recorded",
                               "moved-aside", "moved-in", "recorded"}) {
        TempDir home;
        fs::copy(current.path(), home.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const fs::path damaged = home / "ZIRN.app/Contents/Resources/level3.pak";
        std::string content = readFile(damaged);
        // Flipping one bit keeps the file's size, so the damage shows only in the content. The XOR
        // makes sure that the byte really changes, whatever it was.
        content[100] = char(content[100] ^ 1);
        writeFile(damaged, content);

        const Outcome crash =
            launch(server.baseURL(), home.path(), moment, std::chrono::milliseconds(0), "--repair");
        ASSERT_TRUE(crash.crashed) << moment << " was never reached: " << crash.output.toStdString();
        const Outcome again =
            launch(server.baseURL(), home.path(), nullptr, std::chrono::milliseconds(0), "--repair");

        EXPECT_EQ(again.exitCode, 0) << moment << ": " << again.output.toStdString();
        // Before the swap the damaged file is still there to repair; after it, the first run did.
        EXPECT_TRUE(
            again.output.endsWith("[launcher] " + Wording::finalLine(Transition::repaired({}, 2, 1)) +
                                  "\n") ||
            again.output.endsWith("[launcher] " + Wording::finalLine(Transition::repaired({}, 2, 0)) + "\n"))
            << again.output.toStdString();
        expectCleanlyInstalled(home.path(), v2, moment);
    }
}

TEST_F(Crash, APendingRecordIsTrustedOnlyWhenItsBundleVerifies) {
    // The record of a bundle promises that it is on the disk; where a file system broke the promise
    // the next run must neither call the game up to date nor lose the installed build.
    for (const bool firstInstall : {true, false}) {
        // The three moments at which the new bundle has a pending record but the swap is not yet
        // recorded as done.
        for (const char* moment : {"pending-recorded", "moved-aside", "moved-in"}) {
            const std::string context = std::string(firstInstall ? "first install, " : "update, ") + moment;
            TempDir home;
            if (!firstInstall)
                copyInstalled(home.path());
            ASSERT_TRUE(launch(server.baseURL(), home.path(), moment).crashed) << context;
            // Before the new bundle is moved in it is ZIRN.app.new; at "moved-in" that name is
            // gone and ZIRN.app is the new one. Choosing by existence damages the new bundle in
            // each case, never the installed build.
            const fs::path newBundle =
                fs::exists(home / "ZIRN.app.new") ? home / "ZIRN.app.new" : home / "ZIRN.app";
            loseData(newBundle);

            const Outcome again = launch(server.baseURL(), home.path());

            EXPECT_EQ(again.exitCode, 0) << context << ": " << again.output.toStdString();
            EXPECT_TRUE(
                again.output.endsWith("[launcher] " + Wording::finalLine(Transition::upToDate({}, 2)) + "\n"))
                << context << ": " << again.output.toStdString();
            expectCleanlyInstalled(home.path(), v2, context);
        }
    }
}

TEST_F(Crash, TheCompleteFilesOfABundleNeverSwappedInAreNotFetchedAgain) {
    // A first install stopped once its bundle was built: a power cut took the staged pieces, which
    // were never flushed, and one file of the bundle. Only that file's pieces are fetched again.
    TempDir home;
    // "flushed" comes before the pending record is written; the two checks below confirm that
    // there is a built bundle and no record that vouches for it.
    ASSERT_TRUE(launch(server.baseURL(), home.path(), "flushed").crashed);
    ASSERT_TRUE(fs::exists(home / "ZIRN.app.new"));
    ASSERT_FALSE(fs::exists(home / "installed.json.new"));
    // With the staged pieces gone, the unfinished bundle is the only local source, so anything the
    // next run does not fetch must have come from its files.
    fs::remove_all(home / "staging");
    fs::resize_file(home / "ZIRN.app.new/Contents/Resources/level3.pak", 0);
    // The hashes the next run may ask for: level3.pak is cut at 20000 and 40000, which gives
    // pieces of 20000, 20000 and 9000 bytes.
    std::set<std::string> pieces;
    const Manifest manifest = v2.manifest();
    for (const Manifest::File& file : manifest.files)
        if (file.path == "Contents/Resources/level3.pak")
            for (const Manifest::Piece& piece : *file.chunks)
                pieces.insert(piece.sha256);
    server.clearLog();

    const Outcome again = launch(server.baseURL(), home.path());

    EXPECT_EQ(again.exitCode, 0) << again.output.toStdString();
    expectCleanlyInstalled(home.path(), v2, "after the power cut");
    const std::vector<std::string> fetched = fetchedObjects(server);
    // Keeps the loop below from passing on an empty list; the emptied file can't be restored
    // without a download.
    EXPECT_FALSE(fetched.empty());
    for (const std::string& object : fetched)
        EXPECT_TRUE(pieces.contains(object)) << "fetched " << object << ", which a complete file held";
}

TEST_F(Crash, ARecoveryCutShortIsTakenUpByTheNextRun) {
    // The first crash leaves a swap to finish (or, with the new bundle's data lost, to undo); the
    // recovery of the second run is killed too; the third ends with the whole game.
    const struct {
        // Where the first run crashes.
        const char* first;
        // Whether the new bundle's data is lost before the second run, which turns the recovery
        // from finishing the swap into undoing it.
        bool lost;
        // Where the second run crashes: a step after `first` when the swap is finished, or
        // "undone" when it is taken back.
        const char* during;
    } cases[] = {
        {"pending-recorded", false, "moved-aside"},
        {"moved-aside", false, "moved-in"},
        {"moved-in", false, "recorded"},
        {"moved-aside", true, "undone"},
        {"moved-in", true, "undone"},
    };
    for (const auto& c : cases) {
        const std::string context = std::string(c.first) + (c.lost ? " with data lost" : "") +
                                    ", then during the recovery at " + c.during;
        TempDir home;
        copyInstalled(home.path());
        ASSERT_TRUE(launch(server.baseURL(), home.path(), c.first).crashed) << context;
        if (c.lost)
            loseData(fs::exists(home / "ZIRN.app.new") ? home / "ZIRN.app.new" : home / "ZIRN.app");
        // Asserting the crash proves that the recovery passed through this moment; a second run
        // that simply completed would leave nothing for the third to take up.
        ASSERT_TRUE(launch(server.baseURL(), home.path(), c.during).crashed) << context;

        const Outcome again = launch(server.baseURL(), home.path());

        EXPECT_EQ(again.exitCode, 0) << context << ": " << again.output.toStdString();
        expectCleanlyInstalled(home.path(), v2, context);
    }
}

TEST(CrashPatch, KilledBeforeOrAfterAPatchIsAppliedTheNextRunFetchesOnlyThePatchOrNothing) {
    // Build 1 with a program of four pieces; build 3 changes a few bytes in each, and lists the
    // patch from build 1's program, far smaller than the pieces.
    const auto withProgram = [](int build, const std::string& program) {
        BuildFixture b = version(build);
        // Added last because the final loop finds the program through latest.files.back(). Three
        // sizes of 50000 leave 50000 of the 200000 bytes for the fourth piece.
        b.files.push_back({"Contents/MacOS/program", program, true, {50000, 50000, 50000}});
        return b;
    };
    const std::string before = seededBytes(200000, 5);
    std::string after = before;
    // Eight bytes replace eight at 99, 50099, 100099 and 150099, so the length and the piece
    // boundaries stay put while each of the four pieces gets a new hash. None of them can be
    // reused from build 1.
    for (std::size_t piece = 0; piece < 4; ++piece)
        after.replace(piece * 50000 + 99, 8, seededBytes(8, unsigned(60 + piece)));
    const BuildFixture v1 = withProgram(1, before);
    const BuildFixture v3 = withProgram(3, after);
    const std::string patch = zstdPatch(before, after);
    // The patch is listed by the hash of its result, of its source and of itself, then its size.
    // It is added to the manifest before publishing, so the manifest is published on its own and
    // the objects are set one by one.
    Manifest latest = v3.manifest();
    latest.patches = std::vector<Manifest::Patch>{
        {Sha256::hex(after), Sha256::hex(before), Sha256::hex(patch), std::int64_t(patch.size())}};

    TestServer server;
    TempDir installed;
    v1.publish(server);
    ASSERT_EQ(launch(server.baseURL(), installed.path()).exitCode, 0);
    ReleaseFixture::publish(server, latest);
    // The program's whole pieces are on offer too, so a launcher that passed over the patch would
    // still install build 3 and be caught by the counts below.
    for (const auto& [path, body] : v3.objects())
        server.set(path, {200, body});
    server.set("/mac/files/" + Sha256::hex(patch), {200, patch});

    for (const char* moment : {"planned", "patched"}) {
        TempDir home;
        fs::copy(installed.path(), home.path(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        ASSERT_TRUE(launch(server.baseURL(), home.path(), moment).crashed) << moment;
        server.clearLog();

        const Outcome again = launch(server.baseURL(), home.path());

        EXPECT_EQ(again.exitCode, 0) << moment << ": " << again.output.toStdString();
        expectCleanlyInstalled(home.path(), v3, moment);
        const std::vector<std::string> fetched = fetchedObjects(server);
        // After "planned" the patch is still to be fetched, exactly once; after "patched" its
        // result is already on the disk and the patch must not be asked for again.
        EXPECT_EQ(std::count(fetched.begin(), fetched.end(), Sha256::hex(patch)),
                  std::string(moment) == "planned" ? 1 : 0)
            << moment;
        // Only the program's pieces are barred; those of the level packs, which also change
        // between builds 1 and 3, may be fetched.
        for (const Manifest::Piece& piece : *latest.files.back().chunks)
            EXPECT_EQ(std::count(fetched.begin(), fetched.end(), piece.sha256), 0) << moment;
    }
}
