/*
 * Damages an installed game and checks what the launcher's --verify and --repair report, fetch and
 * leave behind. The fixture publishes build 1, installs it with an ordinary --headless run and
 * then clears the server's log, so that server.paths() tells of the tested runs alone. The tests
 * with many kinds of damage work on a fresh copy of the home for each case or undo the damage
 * afterwards. Which objects a repair should fetch follows from how game() cuts its files into
 * pieces: objectPath turns the content of a piece into the path requested for it, and describeTree
 * against expectedTree shows whether the bundle is whole again.
 */
#include <functional>
#include <random>
#include <set>

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "BuildFixture.h"
#include "LauncherRun.h"
#include "QtApp.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "TestServer.h"
#include "manifest/Release.h"
#include "manifest/Sha256.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;

namespace {

// Two packs share a piece, so a damaged one can take it from the other.
BuildFixture game(std::int64_t build) {
    BuildFixture b;
    b.build = build;
    // Contents/Plugins holds no file, so its absence shows only through this list, and a plain
    // remove is enough to take it away in a test.
    b.directories = {"Contents/MacOS", "Contents/Resources", "Contents/Plugins"};
    // The sizes in braces are those of the pieces before the last, which takes the rest. So a.pak
    // is 40000 bytes of seed 1 and 30000 of seed 2, and b.pak is 30000 of seed 2 and 50000 of seed
    // 3. The tests choose the offsets they damage by these borders: byte 50000 of b.pak lies in
    // its second piece. Info.plist has to stay first, since tests reach it as files[0].
    b.files = {
        {"Contents/Info.plist", "<plist>build " + std::to_string(build) + "</plist>\n"},
        {"Contents/MacOS/ZIRN", "#!/bin/sh\necho zirn\n", true},
        {"Contents/Resources/a.pak", seededBytes(40000, 1) + seededBytes(30000, 2), false, {40000}, true},
        {"Contents/Resources/b.pak", seededBytes(30000, 2) + seededBytes(50000, 3), false, {30000}},
        {"Contents/Resources/music.ogg", seededBytes(60000, 4), false, {}, true},
    };
    if (build > 1)
        b.files.push_back({"Contents/Resources/new.pak", seededBytes(20000, unsigned(100 + build))});
    b.links = {{"Contents/Current", "Resources"}};
    return b;
}

// The server path of the object with this content.
std::string objectPath(const BuildFixture& build, const std::string& content) {
    // An object is named by the SHA-256 of its content before packing, with .z added when it is
    // served deflated. The piece that a.pak and b.pak share exists in both forms, so this function
    // doesn't suit it: it returns whichever comes first.
    const std::string prefix = "/mac/files/" + Sha256::hex(content);
    for (const auto& [path, body] : build.objects())
        if (path == prefix || path == prefix + ".z")
            return path;
    ADD_FAILURE() << "no object for that content";
    return {};
}

// Gives the body that is served for the path, deflated where the path ends in .z, and the caller
// takes its size. at() throws for a path that isn't among the build's objects.
std::string packedSize(const BuildFixture& build, const std::string& path) {
    return build.objects().at(path);
}

// Replaces one byte in the middle of a file, keeping its size.
void flipByte(const fs::path& file, std::size_t at) {
    std::string content = readFile(file);
    // The exclusive or with a value other than zero changes the byte whatever it was, and a second
    // call at the same place restores it: 0x00 becomes 0x5a and then 0x00 again. The offset must
    // lie inside the file.
    content[at] = char(content[at] ^ 0x5a);
    writeFile(file, content);
}

class Repair : public testing::Test {
protected:
    void SetUp() override {
        // The launcher itself installs the game, so the record in the home is one that it wrote.
        // If that fails, the ASSERT in SetUp keeps the test's body from running on a home without
        // a game.
        installed.publish(server);
        const LauncherRun install = runLauncher("--headless", server.baseURL(), home.path());
        ASSERT_EQ(install.exitCode, 0) << install.lines.join("\n").toStdString();
        server.clearLog();
    }

    fs::path app(const std::string& path = {}) const { return home / "ZIRN.app" / path; }

    TestServer server;
    TempDir home;
    BuildFixture installed = game(1);
};

} // namespace

// Every kind of problem, one at a time, and the intact game.
TEST_F(Repair, VerifyFindsEachKindOfProblem) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& app)> damage;
        QString line; // the problem reported; empty: intact
    };
    const std::vector<Case> cases = {
        {"intact", [](const fs::path&) {}, {}},
        {"missing file", [](const fs::path& a) { fs::remove(a / "Contents/Info.plist"); },
         "Missing: Contents/Info.plist"},
        {"same size, other content",
         [](const fs::path& a) { flipByte(a / "Contents/Resources/b.pak", 60000); },
         "Damaged: Contents/Resources/b.pak"},
        {"other size", [](const fs::path& a) { writeFile(a / "Contents/Resources/music.ogg", "short"); },
         "Damaged: Contents/Resources/music.ogg"},
        {"not executable",
         [](const fs::path& a) { fs::permissions(a / "Contents/MacOS/ZIRN", fs::perms(0644)); },
         "Wrong permissions: Contents/MacOS/ZIRN"},
        {"executable", [](const fs::path& a) { fs::permissions(a / "Contents/Info.plist", fs::perms(0755)); },
         "Wrong permissions: Contents/Info.plist"},
        {"folder where a file should be",
         [](const fs::path& a) {
             // The file has to go first, because a folder can't be created under a name that a
             // file holds.
             fs::remove(a / "Contents/Resources/a.pak");
             fs::create_directory(a / "Contents/Resources/a.pak");
         },
         "A folder or link where a file should be: Contents/Resources/a.pak"},
        {"link where a file should be",
         [](const fs::path& a) {
             // The link leads to the original content, moved out of the bundle. Reading through it
             // would find the right bytes, so only a look at the entry itself can tell that
             // something is wrong.
             const fs::path file = a / "Contents/Resources/music.ogg";
             fs::rename(file, a.parent_path() / "elsewhere.ogg");
             fs::create_symlink(a.parent_path() / "elsewhere.ogg", file);
         },
         "A folder or link where a file should be: Contents/Resources/music.ogg"},
        {"link missing", [](const fs::path& a) { fs::remove(a / "Contents/Current"); },
         "Link missing: Contents/Current"},
        {"link elsewhere",
         [](const fs::path& a) {
             fs::remove(a / "Contents/Current");
             fs::create_symlink("MacOS", a / "Contents/Current");
         },
         "Link points elsewhere: Contents/Current"},
        {"file where a link should be",
         [](const fs::path& a) {
             fs::remove(a / "Contents/Current");
             writeFile(a / "Contents/Current", "x");
         },
         "A file or folder where a link should be: Contents/Current"},
        {"folder missing", [](const fs::path& a) { fs::remove(a / "Contents/Plugins"); },
         "Folder missing: Contents/Plugins"},
        {"extra file", [](const fs::path& a) { writeFile(a / "Contents/Resources/mod.lua", "hack"); },
         "Not part of the game: Contents/Resources/mod.lua"},
        {"extra folder",
         [](const fs::path& a) {
             // A folder that doesn't belong is reported once by its topmost name; one and x inside
             // it must get no lines of their own.
             fs::create_directories(a / "Contents/Mods/one");
             writeFile(a / "Contents/Mods/one/x", "x");
         },
         "Not part of the game: Contents/Mods"},
    };
    TempDir work;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = work / "home";
        fs::remove_all(copy);
        // copy_symlinks keeps Contents/Current a link. Without it the copy would hold a folder in
        // its place, and even the intact case would have a problem. The old copy is removed first
        // so that no damage carries over from the case before.
        fs::copy(home.path(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        c.damage(copy / "ZIRN.app");
        const std::vector<std::string> before = describeTree(copy);

        // Nothing is expected to answer at this address, so the verdict has to come from the home
        // alone.
        const LauncherRun run = runLauncher("--verify", "http://127.0.0.1:1/", copy);

        const std::string output = run.lines.join("\n").toStdString();
        ASSERT_FALSE(run.lines.isEmpty());
        if (c.line.isEmpty()) {
            EXPECT_EQ(run.exitCode, 0) << output;
            EXPECT_EQ(run.lines.back(), "[launcher] Game files intact: 5 files, 1 MB verified.") << output;
        } else {
            EXPECT_EQ(run.exitCode, 1) << output;
            // The filter picks the problem lines out of the others by the path that follows the
            // colon. Comparing the whole result with one line also catches a second report for the
            // same damage.
            EXPECT_EQ(run.lines.filter(QStringLiteral(": Contents/")), QStringList{"[launcher] " + c.line})
                << output;
            EXPECT_TRUE(run.lines.back().startsWith("[launcher] 1 problem: ")) << output;
        }
        EXPECT_EQ(describeTree(copy), before) << "verify changed nothing";
    }
    EXPECT_TRUE(server.paths().empty()) << "verify makes no request";
}

TEST_F(Repair, VerifyWithoutAGameEndsWithTwo) {
    TempDir empty;
    LauncherRun run = runLauncher("--verify", server.baseURL(), empty.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.lines, QStringList{"[launcher] There is no installed game to check in \u201C" +
                                     QString::fromStdString(empty.path().string()) + "\u201D."});

    // A record cut off in the middle of its JSON. Like a home without a game it gives status 2,
    // which sets "can't be checked" apart from the 1 for problems found.
    writeFile(home / "installed.json", "{\"build\": ");
    run = runLauncher("--verify", server.baseURL(), home.path());
    EXPECT_EQ(run.exitCode, 2);
    ASSERT_EQ(run.lines.size(), 1);
    EXPECT_TRUE(run.lines[0].startsWith("[launcher] The record of the installed game can't be read"))
        << run.lines[0].toStdString();
    EXPECT_TRUE(server.paths().empty());

    // Nothing to trust: the repair installs the published build afresh.
    run = runLauncher("--repair", server.baseURL(), home.path());
    EXPECT_EQ(run.exitCode, 0) << run.lines.join("\n").toStdString();
    EXPECT_EQ(run.lines.back(), "[launcher] " + Wording::finalLine(Transition::upToDate({}, 1)));
    EXPECT_EQ(describeTree(app()), expectedTree(installed));
    // Every object once; the shared piece is published both whole and deflated, and fetched once.
    std::set<std::string> digests;
    // Cutting at .z makes the two forms of the shared piece count as one; a path without .z stays
    // whole, since find() then gives npos. That leaves six contents: Info.plist, ZIRN, the first
    // piece of a.pak, the shared piece, the second piece of b.pak and music.ogg. With the manifest
    // and its signature the server sees eight requests.
    for (const auto& [path, body] : installed.objects())
        digests.insert(path.substr(0, path.find(".z")));
    EXPECT_EQ(server.paths().size(), 2 + digests.size());
}

TEST_F(Repair, UnreadableFileIsAProblemNotACrash) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    fs::permissions(app("Contents/Resources/a.pak"), fs::perms::none);
    const LauncherRun run = runLauncher("--verify", server.baseURL(), home.path());
    fs::permissions(app("Contents/Resources/a.pak"), fs::perms(0644));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.lines.contains("[launcher] Can't be read: Contents/Resources/a.pak (Permission denied)"))
        << run.lines.join("\n").toStdString();
}

// Three damaged files, one missing, one with the wrong mode and one extra: only the objects those
// files need that no intact file or intact piece holds are fetched.
TEST_F(Repair, FetchesOnlyWhatIsDamaged) {
    flipByte(app("Contents/Resources/b.pak"), 50000);              // its second piece; the first is intact
    flipByte(app("Contents/Resources/music.ogg"), 10);             // one piece
    writeFile(app("Contents/Info.plist"), "<plist>mod</plist>\n"); // a whole file
    fs::remove(app("Contents/Resources/a.pak"));
    // Only the mode is wrong here. The content is intact, so no object of this file may turn up
    // among the requests.
    fs::permissions(app("Contents/MacOS/ZIRN"), fs::perms(0644));
    writeFile(app("Contents/Resources/mod.lua"), "hack");

    const LauncherRun run = runLauncher("--repair", server.baseURL(), home.path());

    const std::string output = run.lines.join("\n").toStdString();
    EXPECT_EQ(run.exitCode, 0) << output;
    for (const char* line :
         {"Damaged: Contents/Resources/b.pak", "Damaged: Contents/Resources/music.ogg",
          "Damaged: Contents/Info.plist", "Missing: Contents/Resources/a.pak",
          "Wrong permissions: Contents/MacOS/ZIRN", "Not part of the game: Contents/Resources/mod.lua"})
        EXPECT_TRUE(run.lines.contains(QStringLiteral("[launcher] ") + line)) << line << "\n" << output;
    EXPECT_EQ(run.lines.back(), "[launcher] " + Wording::finalLine(Transition::repaired({}, 1, 6)));

    // a.pak's first piece and b.pak's second, music.ogg, Info.plist; a.pak's second piece is read
    // from the intact first piece of the damaged b.pak.
    const std::vector<std::string> objects = {
        objectPath(installed, seededBytes(40000, 1)), objectPath(installed, seededBytes(50000, 3)),
        objectPath(installed, seededBytes(60000, 4)), objectPath(installed, installed.files[0].content)};
    // The sum is over the bodies as served, since the launcher states the size of the download and
    // not that of the unpacked content.
    std::int64_t packed = 0;
    for (const std::string& object : objects)
        packed += std::int64_t(packedSize(installed, object).size());
    EXPECT_TRUE(run.lines.contains("[launcher] To download: 1 MB in 4 objects (" + QString::number(packed) +
                                   " bytes)"))
        << output;
    // The manifest and its signature must come first and in this order. The objects after them are
    // sorted before they are compared, because their order is no part of what is tested.
    std::vector<std::string> paths = server.paths();
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[0], "/mac/latest.json");
    EXPECT_EQ(paths[1], "/mac/latest.json.sig");
    std::vector<std::string> fetched(paths.begin() + 2, paths.end());
    std::vector<std::string> expected = objects;
    std::sort(fetched.begin(), fetched.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fetched, expected);

    EXPECT_EQ(describeTree(app()), expectedTree(installed));
    EXPECT_FALSE(fs::exists(home / "staging"));
    EXPECT_EQ(runLauncher("--verify", server.baseURL(), home.path()).exitCode, 0);
}

TEST_F(Repair, DamagedPieceComesFromAnIntactFile) {
    flipByte(app("Contents/Resources/b.pak"), 70000); // its second piece, held by no other file
    const LauncherRun run = runLauncher("--repair", server.baseURL(), home.path());
    EXPECT_EQ(run.exitCode, 0) << run.lines.join("\n").toStdString();
    // b.pak's first piece is read from a.pak.
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/mac/latest.json", "/mac/latest.json.sig",
                                                        objectPath(installed, seededBytes(50000, 3))}));
    EXPECT_EQ(describeTree(app()), expectedTree(installed));
}

// A file of eight pieces damaged in place, cut short, grown or shifted: the repair fetches only the
// pieces that aren't right where the record places them, reads the others from the damaged file,
// and never writes into it (a second name of it keeps the damage).
TEST_F(Repair, FetchesOnlyTheDamagedPiecesOfAFile) {
    constexpr std::size_t piece = 16384;
    BuildFixture chunked = installed;
    chunked.build = 2;
    std::string world;
    // Each piece has a seed of its own, so none can be taken from another place in the file or
    // from another file. The seven sizes listed below leave the eighth piece to the rest.
    for (unsigned n = 0; n < 8; ++n)
        world += seededBytes(piece, 200 + n);
    chunked.files.push_back(
        {"Contents/Resources/world.pak", world, false, std::vector<std::size_t>(7, piece)});
    chunked.publish(server);
    ASSERT_EQ(runLauncher("--headless", server.baseURL(), home.path()).exitCode, 0);

    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> damage;
        std::vector<unsigned> fetched; // the pieces fetched
    };
    // Pieces are counted from 0 and begin at multiples of 16384, so offset 3 * 16384 + 1000 =
    // 50152 lies in piece 3. Cutting the file to 5 * 16384 + 100 = 82020 bytes leaves 100 bytes of
    // piece 5 and nothing of 6 and 7. Bytes added at the end move no piece, so nothing is fetched,
    // while one byte at the start moves all eight out of place.
    const std::vector<Case> cases = {
        {"one byte in the fourth piece", [&](const fs::path& f) { flipByte(f, 3 * piece + 1000); }, {3}},
        {"the bytes either side of the first border",
         [&](const fs::path& f) {
             // Bytes 16383 and 16384 are the last of piece 0 and the first of piece 1, so an error
             // of one in the borders would show in the list of fetched pieces.
             flipByte(f, piece - 1);
             flipByte(f, piece);
         },
         {0, 1}},
        {"cut short inside the sixth piece",
         [&](const fs::path& f) { fs::resize_file(f, 5 * piece + 100); },
         {5, 6, 7}},
        {"grown at the end", [&](const fs::path& f) { writeFile(f, readFile(f) + "more"); }, {}},
        {"a byte more at the start",
         [&](const fs::path& f) { writeFile(f, readFile(f).insert(0, 1, 'x')); },
         {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    TempDir work;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = work / "home";
        fs::remove_all(copy);
        fs::copy(home.path(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const fs::path file = copy / "ZIRN.app/Contents/Resources/world.pak";
        c.damage(file);
        const std::string damaged = readFile(file);
        // The second name shares its data with the damaged file, so a repair that wrote into the
        // file in place would change what is read here afterwards. It lies outside the copied
        // home, where the repair doesn't meet it. It is removed at the end of each case because
        // creating a link under a name already taken fails.
        fs::create_hard_link(file, work / "second-name");
        server.clearLog();

        const LauncherRun run = runLauncher("--repair", server.baseURL(), copy);

        const std::string output = run.lines.join("\n").toStdString();
        EXPECT_EQ(run.exitCode, 0) << output;
        // The count is of files with a problem, not of pieces: it is 1 with all eight pieces
        // fetched and also with none.
        EXPECT_EQ(run.lines.back(), "[launcher] " + Wording::finalLine(Transition::repaired({}, 2, 1)))
            << output;
        std::vector<std::string> expected = {"/mac/latest.json", "/mac/latest.json.sig"};
        for (unsigned n : c.fetched)
            expected.push_back(objectPath(chunked, world.substr(n * piece, piece)));
        std::vector<std::string> fetched = server.paths();
        std::sort(expected.begin(), expected.end());
        std::sort(fetched.begin(), fetched.end());
        EXPECT_EQ(fetched, expected);
        EXPECT_EQ(describeTree(copy / "ZIRN.app"), expectedTree(chunked));
        EXPECT_EQ(readFile(work / "second-name"), damaged) << "written through another name";
        fs::remove(work / "second-name");
    }
}

TEST_F(Repair, IntactCurrentGameIsLeftAlone) {
    // The bundle stays where it is: no swap.
    struct stat before;
    ::stat(app().c_str(), &before);
    const LauncherRun run = runLauncher("--repair", server.baseURL(), home.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines.back(), "[launcher] " + Wording::finalLine(Transition::repaired({}, 1, 0)));
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/mac/latest.json", "/mac/latest.json.sig"}));
    struct stat after;
    ::stat(app().c_str(), &after);
    // The same inode means the same folder; a bundle built beside it and swapped in would have
    // another.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

// An older installed build: the repair is the update, trusting only what verified.
TEST_F(Repair, OlderBuildIsUpdatedFromWhatVerified) {
    const BuildFixture latest = game(2);
    latest.publish(server);
    server.clearLog();
    // Both builds have the same music.ogg, so an intact one would be reused. Damaged, it is
    // fetched along with the two files that build 2 changes or adds: Info.plist, which holds the
    // build number, and new.pak, whose seed is 100 + 2 = 102.
    flipByte(app("Contents/Resources/music.ogg"), 100);

    const LauncherRun run = runLauncher("--repair", server.baseURL(), home.path());

    EXPECT_EQ(run.exitCode, 0) << run.lines.join("\n").toStdString();
    EXPECT_TRUE(run.lines.contains("[launcher] Damaged: Contents/Resources/music.ogg"));
    EXPECT_EQ(run.lines.back(), "[launcher] " + Wording::finalLine(Transition::repaired({}, 2, 1)));
    std::vector<std::string> fetched = server.paths();
    std::sort(fetched.begin(), fetched.end());
    std::vector<std::string> expected = {
        "/mac/latest.json", "/mac/latest.json.sig", objectPath(latest, seededBytes(60000, 4)),
        objectPath(latest, latest.files[0].content), objectPath(latest, seededBytes(20000, 102))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fetched, expected);
    EXPECT_EQ(describeTree(app()), expectedTree(latest));
}

TEST_F(Repair, UnreachableServerStillTellsWhatIsWrong) {
    flipByte(app("Contents/Resources/music.ogg"), 100);
    const std::vector<std::string> before = describeTree(home.path());

    const LauncherRun run = runLauncher("--repair", "http://127.0.0.1:1/", home.path());

    // The game can still be played, and a plain --headless run that can't reach the server ends
    // with 0 in that state. A repair ends with 1, because it hasn't put anything right.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.lines.contains("[launcher] Damaged: Contents/Resources/music.ogg"))
        << run.lines.join("\n").toStdString();
    EXPECT_TRUE(run.lines.back().startsWith("[launcher] ready: Couldn't check for updates. "));
    EXPECT_TRUE(run.lines.back().endsWith(" You can still play Build 1."));
    EXPECT_EQ(describeTree(home.path()), before);
}

// A repair that couldn't check or couldn't put the game right ends with status 1, whatever stopped
// it, and the damaged file stays as it was.
TEST_F(Repair, EndsWithOneWhenNothingCouldBeRepaired) {
    struct Case {
        const char* name;
        std::function<void(TestServer&, const BuildFixture&)> serve;
        bool closedPort = false;
    };
    // Makes a case that publishes the installed build's manifest with one change. The inner
    // function holds its own copy of the change, since it is called long after the outer one has
    // returned.
    const auto manifestWith = [](std::function<void(Manifest&)> change) {
        return [change](TestServer& server, const BuildFixture& installed) {
            Manifest latest = installed.manifest();
            change(latest);
            ReleaseFixture::publish(server, latest);
        };
    };
    const std::vector<Case> cases = {
        {"nothing listens on the port", [](TestServer&, const BuildFixture&) {}, true},
        {"no manifest", [](TestServer& server, const BuildFixture&) { server.remove("/mac/latest.json"); }},
        {"the signature answers 500",
         [](TestServer& server, const BuildFixture&) {
             server.set("/mac/latest.json.sig", {500, "down"});
         }},
        {"a signature by a key the launcher doesn't know",
         [](TestServer& server, const BuildFixture&) {
             server.set("/mac/latest.json.sig", {200, std::string(86, 'A') + "==\n"});
         }},
        {"signed bytes that aren't a manifest",
         [](TestServer& server, const BuildFixture&) {
             server.set("/mac/latest.json", {200, "{\"build\": \"x\"}"});
             // The signature is made over exactly these bytes, so this case gets past the
             // signature and fails on the content, where the build is a string.
             server.set("/mac/latest.json.sig", {200, TestKeys::signBase64("{\"build\": \"x\"}") + "\n"});
         }},
        {"the latest build needs a newer launcher", manifestWith([](Manifest& latest) {
             ++latest.build;
             latest.minimumLauncher = Release::launcherBuild + 1;
         })},
        {"the server's build is older", manifestWith([](Manifest& latest) { latest.build = 0; })},
        {"the damaged file's object is gone",
         [](TestServer& server, const BuildFixture& installed) {
             server.remove(objectPath(installed, seededBytes(60000, 4)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Publishes everything again first, because the case before may have removed or replaced
        // the manifest, the signature or an object.
        installed.publish(server);
        c.serve(server, installed);
        flipByte(app("Contents/Resources/music.ogg"), 100);
        const std::string damaged = readFile(app("Contents/Resources/music.ogg"));

        const LauncherRun run =
            runLauncher("--repair", c.closedPort ? "http://127.0.0.1:1/" : server.baseURL(), home.path());

        EXPECT_EQ(run.exitCode, 1) << run.lines.join("\n").toStdString();
        EXPECT_EQ(readFile(app("Contents/Resources/music.ogg")), damaged);
        flipByte(app("Contents/Resources/music.ogg"), 100); // whole again for the next case
    }
}

TEST_F(Repair, NewerInstalledBuildIsNeverReplacedByAnOlderOne) {
    BuildFixture older = installed;
    older.build = 0;
    older.publish(server);
    server.clearLog();
    flipByte(app("Contents/Resources/music.ogg"), 100);
    const std::vector<std::string> before = describeTree(home.path());

    const LauncherRun run = runLauncher("--repair", server.baseURL(), home.path());

    // The table above checks the status for an older build on the server; here the exact words,
    // the absence of any object request and the whole home are checked too.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.lines.contains("[launcher] Damaged: Contents/Resources/music.ogg"));
    EXPECT_EQ(run.lines.back(),
              "[launcher] ready: The repair didn't finish. Build 1 is newer than the update "
              "server's Build 0, so it can't be repaired from there.");
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/mac/latest.json", "/mac/latest.json.sig"}));
    EXPECT_EQ(describeTree(home.path()), before);
}

// The game holds its files while it runs: the repair waits for it to quit, as an update does.
TEST_F(Repair, WaitsWhileTheGameRuns) {
    BuildFixture runnable = installed;
    runnable.build = 2;
    // Gives Info.plist the game's bundle identifier, which the short text from game() doesn't
    // have.
    runnable.files[0].content = std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                            "<key>CFBundleIdentifier</key><string>") +
                                Updater::gameBundleId + "</string></dict></plist>\n";
    runnable.publish(server);
    ASSERT_EQ(runLauncher("--headless", server.baseURL(), home.path()).exitCode, 0);
    flipByte(app("Contents/Resources/music.ogg"), 100);
    // A real program is copied into the bundle, so that a process runs from a file inside it. That
    // file isn't part of the build either, and the repair has to report and drop it in the end.
    fs::copy_file("/bin/sleep", app("Contents/MacOS/running"));
    QProcess game;
    game.start(QString::fromStdString(app("Contents/MacOS/running").string()), {"60"});
    ASSERT_TRUE(game.waitForStarted());
    server.clearLog();

    QProcess repair;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZIRN_UPDATES", QString::fromStdString(server.baseURL()));
    env.insert("ZIRN_GAME_DIR", QString::fromStdString(home.path().string()));
    repair.setProcessEnvironment(env);
    // Started directly and not through runLauncher, because the test has to act while the repair
    // is still waiting.
    repair.start(ZIRN_LAUNCHER_BINARY, {"--repair"});
    EXPECT_FALSE(repair.waitForFinished(2500));
    EXPECT_TRUE(QString::fromUtf8(repair.readAllStandardOutput())
                    .contains("[launcher] Close ZIRN to update it Build 2 is ready to download."));
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/mac/latest.json", "/mac/latest.json.sig"}));

    game.kill();
    // Waits until the process has really ended, so that the repair no longer finds it running.
    game.waitForFinished();
    ASSERT_TRUE(repair.waitForFinished(30000));
    // The first read took what was printed during the wait, so this is only what came later.
    // Finding the damage here shows that it was reported after the game was seen running.
    const QString rest = QString::fromUtf8(repair.readAllStandardOutput());
    EXPECT_EQ(repair.exitCode(), 0) << rest.toStdString();
    EXPECT_TRUE(rest.contains("[launcher] Damaged: Contents/Resources/music.ogg")) << rest.toStdString();
    EXPECT_TRUE(rest.contains("[launcher] Not part of the game: Contents/MacOS/running"))
        << rest.toStdString();
    EXPECT_EQ(describeTree(app()), expectedTree(runnable));
}
