/*
 * Drives whole updates, from the check through download and assembly to the swapped bundle,
 * against a local HTTP server and a temporary game home. Tests publish a small fake game, change a
 * copy of it into the next build, and then compare the installed tree, the objects requested and
 * the states the updater reported. Objects are named by the SHA-256 of their content, so a test
 * finds an object's path by making the same bytes again. Failures, pauses, crashes, a running game
 * and a second launcher are staged with odd replies, held replies, files left in the home and
 * hooks on the updater's pauses.
 */
#include <chrono>
#include <filesystem>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "PauseRecorder.h"
#include "QtApp.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestServer.h"
#include "manifest/Sha256.h"
#include "platform/ActivityLog.h"
#include "updater/Assembly.h"
#include "updater/HomeLock.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

#include <QTimer>

// POSIX leaves it to the program to declare this; posix_spawn gets it so that the child has the
// same environment.
extern char** environ;

namespace fs = std::filesystem;
using Phase = UpdaterState::Phase;
using Outcome = UpdaterState::Outcome;

namespace {

// Makes the same n bytes for the same seed every time, so an object's hash can be worked out again
// anywhere in a test. Unsigned arithmetic wraps by definition, which the generator relies on.
std::string bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so the byte is taken from bit
        // 16 up.
        c = char(x >> 16);
    }
    return s;
}

// Covers the ways a file can be stored: whole, compressed, cut into pieces, and both. world.pak is
// cut at 40000 and 30000, which leaves a last piece of 20000; each piece has its own seed, so one
// can change alone. Tests reach into files by index (0 the program, 1 the plist, 2 world.pak, 3
// the music, 4 the text), so new files belong at the end.
BuildFixture gameV1() {
    BuildFixture b;
    b.build = 7;
    b.directories = {"Contents/MacOS", "Contents/Resources"};
    b.files = {
        {"Contents/MacOS/ZIRN", "#!/bin/sh\nexit 0\n", true},
        {"Contents/Info.plist", "<plist>7</plist>", false, {}, true},
        {"Contents/Resources/world.pak",
         bytes(40000, 1) + bytes(30000, 2) + bytes(20000, 3),
         false,
         {40000, 30000}},
        {"Contents/Resources/music.ogg", bytes(25000, 4)},
        {"Contents/Resources/text.txt",
         std::string(50000, 'z'),
         false,
         {},
         /*deflate=*/true,
         /*chunked=*/true},
    };
    b.links = {{"Contents/Resources/Current", "world.pak"}};
    return b;
}

// Records every state the updater goes through.
struct Recorder {
    explicit Recorder(Updater& u) : updater(u) {
        QObject::connect(&u, &Updater::changed, [this] {
            // A repeat of the last phase, status and detail isn't stored again. Progress isn't
            // compared, so a stored state has the progress it first came with.
            if (states.empty() || states.back().phase != updater.state().phase ||
                states.back().status != updater.state().status ||
                states.back().detail != updater.state().detail)
                states.push_back({updater.state().phase, updater.state().status, updater.state().detail,
                                  updater.state().progress});
            // Taken at every signal, including the ones not stored above, so a progress beyond 1
            // can't slip by.
            maxProgress = std::max(maxProgress, updater.state().progress);
        });
    }
    struct State {
        Phase phase;
        QString status, detail;
        double progress;
    };
    // Whether a state with the phase and status of `like` came.
    bool saw(const UpdaterState& like) const {
        return std::any_of(states.begin(), states.end(),
                           [&](const State& s) { return s.phase == like.phase && s.status == like.status; });
    }
    Updater& updater;
    std::vector<State> states;
    double maxProgress = 0;
};

std::vector<std::string> objectRequests(const TestServer& server) {
    // Leaves out the manifest and its signature. Repeats are kept so that a second fetch of the
    // same object shows, and the list is sorted because parallel transfers arrive in no fixed
    // order.
    std::vector<std::string> paths;
    for (const auto& p : server.paths())
        if (p.starts_with("/mac/files/"))
            paths.push_back(p);
    std::sort(paths.begin(), paths.end());
    return paths;
}

class UpdateDownload : public testing::Test {
protected:
    void SetUp() override { ensureQtApp(); }

    // Runs one check against the server in the game home; returns the recorder's states.
    Recorder runCheck(Updater& updater) {
        Recorder recorder(updater);
        runTask(updater.check());
        return recorder;
    }

    // The server and the home come before the two variables below, whose initial values are read
    // from them; members are built in the order of declaration.
    TestServer server;
    TempDir home;
    ScopedEnv updates{"ZIRN_UPDATES", server.baseURL()};
    ScopedEnv gameDir{"ZIRN_GAME_DIR", home.path().string()};
};

} // namespace

TEST_F(UpdateDownload, FirstInstallThenADeltaThatFetchesOnlyWhatChanged) {
    const BuildFixture v1 = gameV1();
    v1.publish(server);
    {
        // A block of its own ends this updater before the next is made, as if the launcher had
        // been quit; the next one reads the record anew.
        Updater updater;
        Recorder r = runCheck(updater);
        EXPECT_EQ(updater.state().phase, Phase::ready);
        EXPECT_EQ(updater.state().outcome, Outcome::upToDate);
        EXPECT_EQ(updater.state().installedBuild, 7);
        EXPECT_EQ(updater.state().installedBuild, 7);
        EXPECT_TRUE(updater.state().canPlay);
        EXPECT_TRUE(r.saw(Transition::downloading({}, Transition::Download::firstInstall, 7)));
        EXPECT_TRUE(r.saw(Transition::installing({})));
        EXPECT_LE(r.maxProgress, 1.0);
    }
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(v1));
    EXPECT_FALSE(fs::exists(home / "staging"));
    // Compared with a sorted list without sorting it here, so objects() has to give its paths in
    // order.
    std::vector<std::string> all;
    for (const auto& [path, body] : v1.objects())
        all.push_back(path);
    EXPECT_EQ(objectRequests(server), all);

    BuildFixture v2 = v1;
    v2.build = 8;
    // Pieces 1 and 3 of world.pak stay the same and are taken from the installed file, so of its
    // 90000 bytes only the new 30000 are fetched.
    v2.files[2].content = bytes(40000, 1) + bytes(30000, 9) + bytes(20000, 3); // the middle piece changes
    v2.files[1].content = "<plist>8</plist>";
    v2.files.push_back({"Contents/Resources/moved.ogg", bytes(25000, 4)}); // same content, new path
    v2.publish(server);
    server.clearLog();
    {
        Updater updater;
        Recorder r = runCheck(updater);
        EXPECT_EQ(updater.state().installedBuild, 8);
        EXPECT_TRUE(r.saw(Transition::downloading({}, Transition::Download::update, 8)));
    }
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(v2));
    // Three objects: the music, the new middle piece and the compressed plist, whose path ends in
    // ".z". The music is fetched although music.ogg already holds the same bytes, because an uncut
    // file under a new path isn't looked up in the installed build; pieces are, as the renamed
    // text file shows further down.
    std::vector<std::string> changed = {"/mac/files/" + Sha256::hex(bytes(25000, 4)),
                                        "/mac/files/" + Sha256::hex(bytes(30000, 9)),
                                        "/mac/files/" + Sha256::hex("<plist>8</plist>") + ".z"};
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(objectRequests(server), changed);
}

TEST_F(UpdateDownload, StagedObjectsAreReusedAndDuplicatesFetchedOnce) {
    BuildFixture b = gameV1();
    b.files.push_back({"Contents/Resources/again.ogg", bytes(25000, 4)}); // same object twice
    b.files.push_back(
        {"Contents/Resources/again.pak", bytes(30000, 2), false, {}}); // a piece as a whole file
    b.publish(server);
    // An earlier attempt left the biggest piece in staging, and a stale partial file.
    writeFile(home / "staging" / Sha256::hex(bytes(40000, 1)), bytes(40000, 1));
    // Four bytes under the name of a transfer that was never finished. If they were taken for the
    // piece, or left in front of it, the tree below would differ.
    writeFile(home / "staging" / (Sha256::hex(bytes(20000, 3)) + ".part"), "half");

    Updater updater;
    runCheck(updater);

    ASSERT_EQ(updater.state().outcome, Outcome::upToDate) << updater.state().detail.toStdString();
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(b));
    const auto requests = objectRequests(server);
    // The staged piece isn't asked for; the music, wanted by two files, and the middle piece,
    // wanted by world.pak and again.pak, are each asked for once.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/mac/files/" + Sha256::hex(bytes(40000, 1))), 0);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/mac/files/" + Sha256::hex(bytes(25000, 4))), 1);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/mac/files/" + Sha256::hex(bytes(30000, 2))), 1);
}

TEST_F(UpdateDownload, AStagedObjectAPowerCutLeftAsZerosIsFetchedAgain) {
    const BuildFixture b = gameV1();
    b.publish(server);
    // What ext4 can leave after a power cut: the name, the size, and no data. Beside it, a piece
    // that did reach the disk.
    const std::string music = Sha256::hex(bytes(25000, 4));
    // The name and the size are right, so only hashing the content can tell that this object is
    // useless.
    writeFile(home / "staging" / music, std::string(25000, '\0'));
    writeFile(home / "staging" / Sha256::hex(bytes(40000, 1)), bytes(40000, 1));

    Updater updater;
    runCheck(updater);

    ASSERT_EQ(updater.state().outcome, Outcome::upToDate) << updater.state().detail.toStdString();
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(b));
    const auto requests = objectRequests(server);
    // Once for the zeros and not at all for the good piece: one bad object doesn't make the
    // updater throw away the rest of staging.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/mac/files/" + music), 1);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/mac/files/" + Sha256::hex(bytes(40000, 1))), 0);
}

TEST_F(UpdateDownload, FourAtATimeRefilledOneByOneAsEachEnds) {
    // Six objects of packed sizes 5, 9, 1, 9, 3 and 7 (in units), each answered only when the test
    // lets it go: which transfer ends when is the test's choice, not the clock's.
    BuildFixture b;
    b.build = 2;
    // Transfers start with the largest. With four places, 9, 9, 7 and 5 go first, then 3, then 1.
    // The order in this list is a different one, so starting in manifest order would be noticed.
    // The two 9s have different seeds and so are two objects.
    const std::vector<std::size_t> units = {5, 9, 1, 9, 3, 7};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::string content = bytes(units[i] * 1000, unsigned(10 + i));
        b.files.push_back({"f" + std::to_string(i), content});
        paths.push_back("/mac/files/" + Sha256::hex(content));
    }
    b.publish(server);
    for (std::size_t i = 0; i < units.size(); ++i) {
        TestServer::Reply reply{200, b.files[i].content};
        reply.held = true;
        server.set(paths[i], reply);
    }
    const auto unitsOf = [&](const std::string& path) {
        // Turns a path back into its size through its index, which paths and units share; it must
        // be given one of these six paths.
        return units[std::size_t(std::find(paths.begin(), paths.end(), path) - paths.begin())];
    };
    const auto objectsSoFar = [&] {
        std::vector<std::size_t> seen;
        for (const std::string& path : server.paths())
            if (path.starts_with("/mac/files/"))
                seen.push_back(unitsOf(path));
        return seen;
    };

    std::vector<std::vector<std::size_t>> seenAt;
    // The check blocks the main thread until it ends, and it can't end while replies are held, so
    // the releases have to come from a second thread. That thread alone writes seenAt, and the
    // test reads it after the join.
    std::thread conductor([&] {
        // The manifest and its signature, then the four largest at once.
        EXPECT_TRUE(server.waitForRequests(2 + 4));
        seenAt.push_back(objectsSoFar());
        // The 5 ends: the next largest (3) takes its place; then the 3 ends: the 1 comes.
        server.release(paths[0]);
        EXPECT_TRUE(server.waitForRequests(2 + 5));
        seenAt.push_back(objectsSoFar());
        server.release(paths[4]);
        EXPECT_TRUE(server.waitForRequests(2 + 6));
        seenAt.push_back(objectsSoFar());
        // The four still held, in any order; with one of them left out, the update would never
        // end.
        for (const std::size_t i : {1, 2, 3, 5})
            server.release(paths[i]);
    });
    Updater updater;
    runCheck(updater);
    conductor.join();
    ASSERT_EQ(updater.state().outcome, Outcome::upToDate) << updater.state().detail.toStdString();

    ASSERT_EQ(seenAt.size(), 3u);
    // The first four are started together and may reach the server in any order, so they are
    // compared sorted; the two that follow come alone and are compared by position.
    std::vector<std::size_t> firstFour = seenAt[0];
    std::sort(firstFour.begin(), firstFour.end());
    EXPECT_EQ(firstFour, (std::vector<std::size_t>{5, 7, 9, 9}));
    EXPECT_EQ(seenAt[1].back(), 3u);
    EXPECT_EQ(seenAt[2].back(), 1u);
    EXPECT_EQ(server.maxInFlight(), 4);
}

TEST_F(UpdateDownload, AFailureWhileOthersRunKeepsTheGamePlayable) {
    const BuildFixture v1 = gameV1();
    v1.publish(server);
    {
        Updater updater;
        runCheck(updater);
        ASSERT_EQ(updater.state().outcome, Outcome::upToDate);
    }
    // Four start at once: three slow ones and a quick one; the quick one's place goes to a fifth.
    // The broken one fails while the slow ones and the fifth still run; the sixth never starts.
    BuildFixture v2 = v1;
    v2.build = 8;
    struct Object {
        const char* name;
        unsigned seed;
        std::size_t size;
        int delayMs;
    };
    // The sizes set the starting order, largest first: 9000, 8000, 7000 and 6000 take the four
    // places. The quick one ends at once and gives its place to the 100. At about 300 ms the
    // broken one fails, while the two slow ones and the fifth have until 900. The 90 is the one
    // still waiting, and must not be asked for.
    const std::vector<Object> objects = {{"slow1", 21, 9000, 900},  {"slow2", 22, 8000, 900},
                                         {"broken", 23, 7000, 300}, {"quick", 24, 6000, 0},
                                         {"fifth", 25, 100, 900},   {"sixth", 26, 90, 0}};
    for (const Object& o : objects)
        v2.files.push_back({o.name, bytes(o.size, o.seed)});
    // Everything v2 shares with v1 is in the installed bundle, so these six objects are all there
    // is to fetch. Their replies are replaced below, after publishing, or publish would overwrite
    // them.
    v2.publish(server);
    for (const Object& o : objects)
        server.set("/mac/files/" + Sha256::hex(bytes(o.size, o.seed)),
                   {200, o.seed == 23 ? std::string("not the right content") : bytes(o.size, o.seed),
                    std::chrono::milliseconds(o.delayMs)});
    server.clearLog();

    Updater updater;
    runCheck(updater);

    EXPECT_EQ(updater.state().phase, Phase::ready);
    EXPECT_TRUE(updater.state().canPlay);
    EXPECT_EQ(updater.state().outcome, Outcome::updateUnfinished);
    EXPECT_EQ(updater.state().detail, "A downloaded file came out damaged. Try again.");
    EXPECT_EQ(updater.state().installedBuild, 7);
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(v1));
    // The record on disk is read as well as the state in memory: a record of build 8 over the old
    // bundle would make the next start believe the update was done.
    EXPECT_EQ(Manifest::fromJSON(readFile(home / "installed.json")).build, 7);
    EXPECT_EQ(objectRequests(server).size(), 5u) << "nothing starts after a failure";
    std::vector<std::string> staged;
    for (const auto& entry : fs::directory_iterator(home / "staging"))
        staged.push_back(entry.path().filename().string());
    // Only the quick one had arrived whole. The transfers cut off by the failure must leave no
    // partial files behind.
    EXPECT_EQ(staged, std::vector<std::string>{Sha256::hex(bytes(6000, 24))})
        << "completed objects stay, nothing else";
}

TEST_F(UpdateDownload, NothingToFetchGoesStraightToInstalling) {
    const BuildFixture v1 = gameV1();
    v1.publish(server);
    {
        Updater updater;
        runCheck(updater);
    }
    BuildFixture v2 = v1;
    v2.build = 8;
    // Nothing but the path changes. The file is stored in pieces, and those are found in the
    // installed build by their content.
    v2.files[4].path = "Contents/Resources/renamed.txt"; // pieces are all in the installed build
    v2.publish(server);
    server.clearLog();

    Updater updater;
    Recorder r = runCheck(updater);

    EXPECT_EQ(updater.state().outcome, Outcome::upToDate);
    EXPECT_TRUE(objectRequests(server).empty()) << testing::PrintToString(objectRequests(server));
    // The downloading state still comes, with nothing out of nothing, and has to count as
    // complete: progress 1.0 and not 0.
    EXPECT_TRUE(std::any_of(r.states.begin(), r.states.end(), [](const Recorder::State& s) {
        return s.phase == Phase::downloading &&
               s.detail == Transition::downloadProgress({}, 0, 0, 0).detail && s.progress == 1.0;
    }));
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(v2));
}

TEST_F(UpdateDownload, ABundleDeletedUnderAValidRecordIsInstalledAgain) {
    const BuildFixture v1 = gameV1();
    v1.publish(server);
    // The record says build 7 and so does the server, so comparing builds alone would call this up
    // to date; the missing bundle is what makes the updater go on.
    ReleaseFixture::install(home.path(), v1.manifest(), /*withBundle=*/false);
    Updater updater;
    EXPECT_FALSE(updater.state().canPlay);
    Recorder r = runCheck(updater);
    EXPECT_EQ(updater.state().outcome, Outcome::upToDate);
    // Shown as an update and not as a first install, since the record names an installed build.
    EXPECT_TRUE(r.saw(Transition::downloading({}, Transition::Download::update, 7)));
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(v1));
}

TEST_F(UpdateDownload, NoGameAndAFailedDownloadEndsFailed) {
    const BuildFixture v1 = gameV1();
    v1.publish(server);
    // A 304 isn't an error status, but it brings no content here, so it has to end the update the
    // way an error does.
    server.set("/mac/files/" + Sha256::hex(bytes(25000, 4)), {304, ""});
    Updater updater;
    runCheck(updater);
    EXPECT_EQ(updater.state().phase, Phase::failed);
    EXPECT_FALSE(updater.state().canPlay);
    EXPECT_EQ(updater.state().detail, QString::fromStdString("The update server answered 304 for " +
                                                             Sha256::hex(bytes(25000, 4)) + "."));
    // Assembly comes after the last download, so nothing may stand at the bundle's name yet.
    EXPECT_FALSE(fs::exists(home / "ZIRN.app"));
}

TEST_F(UpdateDownload, WaitsWhileTheGameRuns) {
    // A running process started from a bundle that carries the game's identifier; it runs until the
    // test ends it, at the updater's first pause.
    TempDir elsewhere;
    const fs::path running = elsewhere / "Running.app";
    writeFile(
        running / "Contents/Info.plist",
        std::string(
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>") +
            Updater::gameBundleId +
            "</string><key>CFBundleExecutable</key><string>game</string></dict></plist>");
    fs::create_directories(running / "Contents/MacOS");
    // Any program that keeps running will do; sleep gets 60 seconds, more than the test needs. It
    // is copied because the process has to run from inside the bundle that carries the identifier.
    fs::copy_file("/bin/sleep", running / "Contents/MacOS/game");
    const std::string program = (running / "Contents/MacOS/game").string();
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
    pid_t game = 0;
    ASSERT_EQ(posix_spawn(&game, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // However the test ends, the "game" ends with it: other tests would wait for it.
    struct EndGame {
        // A reference, so that the -1 set after the game was ended early is seen here. Without the
        // check for a positive pid, kill(-1) would signal every process the user may signal.
        pid_t& pid;
        ~EndGame() {
            if (pid > 0 && ::kill(pid, SIGKILL) == 0)
                ::waitpid(pid, nullptr, 0);
        }
    } endGame{game};
    // The process runs the game's program once the exec is done.
    std::error_code notYet;
    // At most 500 looks 2 ms apart, about a second. A link that can't be read gives an empty path
    // and counts as not yet, through the error code and without an exception.
    for (int i = 0; i < 500 && fs::read_symlink("/proc/" + std::to_string(game) + "/exe", notYet) != program;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));

    gameV1().publish(server);
    TempDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", state.path().string());
    // Opened after the state directory was redirected, so the log ends up in the temporary
    // directory, and before the updater runs, so that its states are written.
    ActivityLog::open([](const std::exception&) {});
    Updater updater;
    Recorder r(updater);
    PauseRecorder pauses(updater);
    bool gameEnded = false;
    bool downloadedWhileRunning = false;
    pauses.onPause = [&](std::chrono::milliseconds) {
        // Ends the game once, and only while the updater says it waits for it. Reaping the child
        // matters too: until then it stays in the process table as a zombie.
        if (updater.state().phase == Phase::waitingForGame && !gameEnded) {
            ::kill(game, SIGKILL);
            ::waitpid(game, nullptr, 0);
            // Tells EndGame there is nothing left to end; the old number could by then belong to
            // another process.
            game = -1;
            gameEnded = true;
        }
    };
    QObject::connect(&updater, &Updater::changed, [&] {
        // Once true it stays true, so a single downloading state before the game's end is enough
        // to fail the test.
        downloadedWhileRunning =
            downloadedWhileRunning || (updater.state().phase == Phase::downloading && !gameEnded);
    });
    runTask(updater.check());

    EXPECT_EQ(updater.state().outcome, Outcome::upToDate);
    EXPECT_TRUE(gameEnded);
    EXPECT_FALSE(downloadedWhileRunning);
    EXPECT_TRUE(std::any_of(r.states.begin(), r.states.end(), [](const Recorder::State& s) {
        const UpdaterState waiting = Transition::waitingForGame({}, 7);
        return s.phase == waiting.phase && s.status == waiting.status && s.detail == waiting.detail;
    }));
    // It looks again once a second.
    ASSERT_FALSE(pauses.asked.empty());
    // Only the first pause is compared, since a game started by another test may add more.
    EXPECT_EQ(pauses.asked.front(), std::chrono::seconds(1));
    // The log tells when the game quit, between the wait and the download.
    const std::string log = readFile(state / "ZIRN Launcher" / "launcher.log");
    const std::size_t waiting = log.find("] state waitingForGame: Close ZIRN to update it");
    const std::size_t quit = log.find("] the game has quit; the update goes on\n");
    const std::size_t downloading = log.find("] state downloading: ");
    // find gives npos, the largest value, for a missing line. A missing first line fails this
    // comparison and a missing second line the next one, but a missing last line would pass both,
    // hence the third check.
    EXPECT_LT(waiting, quit) << log;
    EXPECT_LT(quit, downloading) << log;
    EXPECT_NE(downloading, std::string::npos) << log;
}

TEST_F(UpdateDownload, ASwapCutShortBetweenItsMovesIsFinishedWithoutDownloading) {
    const BuildFixture v1 = gameV1();
    v1.publish(server);
    {
        Updater updater;
        runCheck(updater);
    }
    BuildFixture v2 = v1;
    v2.build = 8;
    v2.files[0].content = "#!/bin/sh\nexit 8\n";
    // The state a crash between the two moves leaves: the complete new bundle and its pending
    // record, the old bundle moved aside, nothing at the bundle's name.
    fs::rename(home / "ZIRN.app", home / "previous.app");
    fs::create_directories(home / "staging");
    writeFile(home / "staging" / Sha256::hex(v2.files[0].content), v2.files[0].content);
    // Builds v2 from the one staged file and the old bundle set aside, and leaves the result at
    // the bundle's own name. The next line moves it to the pending name, which is where it stood
    // before the second move.
    assembleBuild(v2.manifest(), GameHome(home.path()), OldBuild(v1.manifest(), home / "previous.app"));
    fs::rename(home / "ZIRN.app", home / "ZIRN.app.new");
    // The pending record names build 8 while the current one still says 7: the crash came before
    // the records were exchanged.
    writeFile(home / "installed.json.new", v2.manifest().toJSON());
    writeFile(home / "installed.json", v1.manifest().toJSON());
    // Replaced by an empty directory, so nothing can be reused from the old bundle: only finishing
    // the swap with the pending bundle can do without a download.
    fs::remove_all(home / "previous.app");
    fs::create_directories(home / "previous.app");
    v2.publish(server);
    server.clearLog();

    Updater updater;
    // Nothing stands at the bundle's name yet; the constructor doesn't finish the swap, the check
    // does.
    EXPECT_FALSE(updater.state().canPlay);
    runCheck(updater);

    EXPECT_EQ(updater.state().outcome, Outcome::upToDate);
    EXPECT_EQ(updater.state().installedBuild, 8);
    EXPECT_TRUE(updater.state().canPlay);
    // Build 8 has to be complete from the home alone, although the server offers its objects.
    EXPECT_TRUE(objectRequests(server).empty());
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(v2));
    EXPECT_FALSE(fs::exists(home / "previous.app"));
    EXPECT_FALSE(fs::exists(home / "installed.json.new"));
}

TEST_F(UpdateDownload, AnOldBundleMovedAsideStillServesAsTheInstalledBuild) {
    const BuildFixture v1 = gameV1();
    v1.publish(server);
    {
        Updater updater;
        runCheck(updater);
    }
    // No pending record: only the old bundle under "previous.app" is left to reuse.
    fs::rename(home / "ZIRN.app", home / "previous.app");
    BuildFixture v2 = v1;
    v2.build = 8;
    v2.files[0].content = "#!/bin/sh\nexit 8\n";
    v2.publish(server);
    server.clearLog();

    Updater updater;
    runCheck(updater);

    EXPECT_EQ(updater.state().outcome, Outcome::upToDate);
    EXPECT_EQ(objectRequests(server),
              std::vector<std::string>{"/mac/files/" + Sha256::hex(v2.files[0].content)});
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(v2));
    // Removed once the new bundle is in place, or it would take up the space of a second game.
    EXPECT_FALSE(fs::exists(home / "previous.app"));
}

TEST_F(UpdateDownload, ASecondLauncherWaitsForTheFirstAndTakesWhatItInstalled) {
    const BuildFixture v1 = gameV1();
    v1.publish(server);
    {
        Updater updater;
        runCheck(updater);
    }
    BuildFixture v2 = v1;
    v2.build = 8;
    v2.files[0].content = "#!/bin/sh\nexit 8\n";
    v2.publish(server);
    server.clearLog();
    // Held in the test's own process, and it still keeps the updater out: the lock is between
    // holders, not between processes. An optional, so that it can be let go in the middle of the
    // check.
    std::optional<HomeLock> held = HomeLock::tryAcquire(home.path());
    ASSERT_TRUE(held);

    Updater updater; // reads build 1's record
    // The other launcher installs build 8 and lets go at this one's second look, once it has said
    // that it waits.
    PauseRecorder pauses(updater);
    // The pauses while it waits for the lock (a test beside this one may run a "game").
    std::vector<std::chrono::milliseconds> looks;
    pauses.onPause = [&](std::chrono::milliseconds pause) {
        if (updater.state().status == "Another launcher is updating ZIRN…") {
            looks.push_back(pause);
            // The first look only proves that the updater waits. At the second, the changed
            // program goes in first, then the record by a rename, and the lock goes last: an
            // updater that gets the lock must find bundle and record agreeing.
            if (looks.size() == 2) {
                writeFile(home / "ZIRN.app" / v2.files[0].path, v2.files[0].content);
                writeFile(home / "installed.json.new", v2.manifest().toJSON());
                fs::rename(home / "installed.json.new", home / "installed.json");
                held.reset();
            }
        }
    };
    Recorder r = runCheck(updater);

    EXPECT_TRUE(r.saw(Transition::waitingForLauncher({})));
    // Two looks a second apart; after the second the lock is free, so there is no third.
    EXPECT_EQ(looks, (std::vector{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)}));
    EXPECT_EQ(updater.state().outcome, Outcome::upToDate);
    EXPECT_EQ(updater.state().installedBuild, 8);
    EXPECT_EQ(updater.state().installedBuild, 8);
    EXPECT_TRUE(objectRequests(server).empty()); // nothing fetched for a build already there
}

TEST_F(UpdateDownload, AShortDiskFailsBeforeAnyTransfer) {
    BuildFixture huge;
    huge.build = 2;
    huge.files = {{"big", "x"}};
    Manifest m = huge.manifest();
    // 2 to the power of 60 bytes, about a billion gigabytes. The cast comes first because shifting
    // a plain int that far isn't defined.
    m.files[0].size = std::int64_t(1) << 60; // far beyond any disk
    ReleaseFixture::publish(server, m);
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(1));

    Updater updater;
    runCheck(updater);

    EXPECT_EQ(updater.state().phase, Phase::ready);
    EXPECT_EQ(updater.state().outcome, Outcome::updateUnfinished);
    // The free space's refusal, whatever the figures.
    const QString refusal = QString::fromStdString(Wording::notEnoughSpace(0, 0));
    EXPECT_TRUE(updater.state().detail.startsWith(refusal.left(refusal.indexOf(QStringLiteral("0 MB")))))
        << updater.state().detail.toStdString();
    // The space is checked against the manifest's sizes before the first object is asked for, so a
    // full disk costs no transfer.
    EXPECT_TRUE(objectRequests(server).empty());
}

TEST_F(UpdateDownload, ANegativeSizeInTheManifestBoundsTheTransferToNothing) {
    const BuildFixture v1 = gameV1();
    v1.publish(server);
    Manifest m = v1.manifest();
    m.files[3].packed = -1; // would read as "no bound"
    // Signs and publishes the altered manifest over the good one. The objects stay as they were,
    // so the size is the only thing wrong.
    ReleaseFixture::publish(server, m);

    Updater updater;
    runCheck(updater);

    EXPECT_EQ(updater.state().phase, Phase::failed);
    EXPECT_EQ(updater.state().detail, "A downloaded file came out damaged. Try again.");
}

TEST_F(UpdateDownload, APauseWhileNoDownloadRunsChangesNothing) {
    // Pause asked before the check, and at every state of the update but the download's, the
    // install after it included: none stops this download or the next.
    const BuildFixture v1 = gameV1();
    v1.publish(server);
    Updater updater;
    // There is no download to stop yet. If the request were remembered, the first download would
    // end paused and the outcome below would not be up to date.
    updater.pauseDownload();
    std::vector<Phase> pausedIn;
    QObject::connect(&updater, &Updater::changed, [&] {
        // A game another test runs at the same moment (the game's bundle identifier is the same
        // for every test) holds the update for a while: a pause asked then changes nothing either,
        // but the wait isn't this test's to list.
        if (updater.state().phase == Phase::downloading || updater.state().phase == Phase::waitingForGame)
            return;
        // Several signals may come in one phase; each run of them is listed once, while the pause
        // is asked at every one.
        if (pausedIn.empty() || pausedIn.back() != updater.state().phase)
            pausedIn.push_back(updater.state().phase);
        updater.pauseDownload();
    });
    runCheck(updater);
    ASSERT_EQ(updater.state().outcome, UpdaterState::Outcome::upToDate)
        << updater.state().detail.toStdString();
    // Proves that pauses really were asked before, after and during the install, and not just that
    // the update went through.
    EXPECT_EQ(pausedIn, (std::vector{Phase::checking, Phase::installing, Phase::ready}));
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(v1));
}

TEST_F(UpdateDownload, PausedDownloadKeepsWhatArrivedAndTheNextRunGoesOnFromThere) {
    // Paused over an installed build it ends ready (the game still plays), over none failed; either
    // way the outcome says paused, what arrived whole stays staged and the next start takes it.
    for (const bool installedFirst : {true, false}) {
        SCOPED_TRACE(installedFirst ? "update" : "first install");
        // A fresh home for each round. The variable set here hides the fixture's until the round
        // ends.
        TempDir thisHome;
        ScopedEnv gameHere{"ZIRN_GAME_DIR", thisHome.path().string()};
        const BuildFixture v1 = gameV1();
        if (installedFirst) {
            v1.publish(server);
            Updater updater;
            runCheck(updater);
            ASSERT_EQ(updater.state().outcome, Outcome::upToDate);
        }
        BuildFixture v2 = v1;
        v2.build = 8;
        // In order of their seeds: the object at index i was made with seed 30 + i, which the
        // loops below use to make its content again.
        std::vector<std::string> held;
        for (unsigned i = 0; i < 3; ++i) {
            v2.files.push_back({"held" + std::to_string(i), bytes(9000, 30 + i)});
            held.push_back("/mac/files/" + Sha256::hex(bytes(9000, 30 + i)));
        }
        const std::string quick = bytes(100, 40);
        v2.files.push_back({"quick", quick});
        // Publishing comes first and the held replies after it, which also undoes the plain
        // replies the round before left for these paths.
        v2.publish(server);
        for (std::size_t i = 0; i < held.size(); ++i)
            server.set(held[i], {.body = bytes(9000, 30 + unsigned(i)), .held = true});
        server.clearLog();

        Updater updater;
        std::thread player([&] {
            // The quick object arrives while the three others wait on the server; then Pause.
            EXPECT_TRUE(server.waitForRequests(2 + 4));
            // For the update these are all the requests there are: manifest, signature, three held
            // and the quick one. A first install asks for the old files as well, so it is the wait
            // for the staged file, up to ten seconds, that tells when the quick one is whole.
            for (int i = 0; i < 1000 && !fs::exists(thisHome / "staging" / Sha256::hex(quick)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Hands the call to the updater's own thread, whose event loop runs the check; calling
            // it from this thread would race with the download.
            QMetaObject::invokeMethod(&updater, [&updater] { updater.pauseDownload(); });
        });
        runCheck(updater);
        player.join();
        for (const std::string& path : held)
            server.release(path);

        EXPECT_EQ(updater.state().outcome, UpdaterState::Outcome::paused);
        EXPECT_EQ(updater.state().phase, installedFirst ? Phase::ready : Phase::failed);
        EXPECT_EQ(updater.state().canPlay, installedFirst);
        EXPECT_EQ(updater.state().outcome, Outcome::paused);
        // Staging is kept after a pause, while a finished update removes it.
        EXPECT_TRUE(fs::exists(thisHome / "staging" / Sha256::hex(quick)));
        if (installedFirst)
            EXPECT_EQ(describeTree(thisHome / "ZIRN.app"), expectedTree(v1));
        else
            EXPECT_FALSE(fs::exists(thisHome / "ZIRN.app"));

        // Quit and start again: the download goes on without what staging holds.
        for (const std::string& path : held)
            server.set(path, {.body = bytes(9000, 30 + unsigned(&path - held.data()))});
        // From here on the log holds the second run alone, so an object fetched before the pause
        // can be told from one fetched again.
        server.clearLog();
        // A new updater knows of the earlier run only through the files in the home, as after a
        // restart.
        Updater again;
        runCheck(again);
        ASSERT_EQ(again.state().outcome, Outcome::upToDate) << again.state().detail.toStdString();
        EXPECT_EQ(describeTree(thisHome / "ZIRN.app"), expectedTree(v2));
        const auto requests = objectRequests(server);
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "/mac/files/" + Sha256::hex(quick)), 0);
        std::vector<std::string> sortedHeld = held;
        std::sort(sortedHeld.begin(), sortedHeld.end());
        std::vector<std::string> heldAgain;
        // Keeps repeats and the sorted order of the requests, so equality means that each object
        // cut off by the pause was fetched exactly once more.
        std::copy_if(requests.begin(), requests.end(), std::back_inserter(heldAgain),
                     [&](const std::string& p) { return std::count(held.begin(), held.end(), p) > 0; });
        EXPECT_EQ(heldAgain, sortedHeld);
    }
}
