/*
 * Damages objects of a published server tree and checks that a later release, or the repair
 * command that verify prints, makes the tree whole again. Each test starts from a LiveTree, where
 * build 1 is live and its larger objects are sorted by how they are stored, so that a test can aim
 * at a plain or a compressed one. The usual course is damage, verify, release or repair, and
 * verify again. Snapshots of the tree show that a repair writes what was broken and leaves the
 * live files alone. The table from damages() serves both the test through the library and the one
 * through the command line.
 */
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <zlib.h>

#include "PublishFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "TestServer.h"
#include "manifest/Manifest.h"
#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/ServerTree.h"
#include "tools/publish/Verifier.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

// Build 1 live; the bundle of build 2 adds a file and keeps every object of build 1.
struct LiveTree {
    TempDir dir;
    std::vector<std::string> plain;  // objects of build 1 stored as they are, of more than 1000 bytes
    std::vector<std::string> packed; // and stored as DEFLATE

    // Names are relative to the server root, so server() / name is the object's file. Tests take
    // the first two plain objects and the first packed one, so the bundle from makeBundle has to
    // yield at least that many. The limit of 1000 bytes makes sure that cutting an object to 700
    // really shortens it.
    LiveTree() {
        makeBundle(dir / "ZIRN.app");
        Publisher::release(releaseOptions(dir.path(), 1));
        for (const auto& [name, object] :
             ManifestObjects::byName(Manifest::fromJSON(readFile(server() / "mac/latest.json"))))
            if (object.size > 1000)
                (object.deflate ? packed : plain).push_back(name);
    }
    // The bundle of `build`, 1 or 2.
    void bundleOf(std::int64_t build) const {
        // Build 1 needs no change, as it is the bundle the constructor made. The call never takes
        // the file away again, so going back from 2 to 1 means removing patch.txt by hand.
        if (build == 2)
            writeFile(dir / "ZIRN.app/Contents/Resources/patch.txt", "a patch of new ground\n");
    }
    fs::path server() const { return dir / "server"; }
    // Runs the verification within the test program; an empty list means that the tree is intact.
    std::vector<std::string> problems() const {
        Verifier::Options options{server().string()};
        options.all = true;
        return Verifier::verify(options).problems;
    }
};

// The same content as raw DEFLATE in stored blocks: it inflates right, but to other bytes than
// the live manifest names.
std::string storedDeflate(const std::string& content) {
    // Level 0 makes zlib store the bytes without compressing them, so the stream is longer than
    // the content it holds.
    return zlibDeflateRaw(content, 0);
}

// Changes one bit in the middle: the size stays the same and only a hash of the content can tell.
// The file must not be empty. A second call on the same file would undo the first.
void flipAByte(const fs::path& file) {
    std::string content = readFile(file);
    content[content.size() / 2] ^= 0x20;
    writeFile(file, content);
}

struct Damage {
    // TheCommandLineSaysWhatItRepaired finds its damage by this name, so a name changed here has
    // to be changed there too.
    const char* name;
    std::function<void(const LiveTree&)> damage;
    // What the next release should count. An object is either damaged or missing, so the two
    // numbers together are also the number of problems verify should find.
    std::int64_t damaged = 0;
    std::int64_t missing = 0;
};

// The table is built at the first call and shared by the tests. It takes the tree as an argument,
// since object names are known only once a tree has been published.
const std::vector<Damage>& damages() {
    static const std::vector<Damage> cases = {
        {"intact", [](const LiveTree&) {}},
        {"object corrupted in place, same size",
         [](const LiveTree& t) { flipAByte(t.server() / t.plain.front()); }, 1, 0},
        {"object cut short", [](const LiveTree& t) { fs::resize_file(t.server() / t.plain.front(), 700); }, 1,
         0},
        {"object deleted", [](const LiveTree& t) { fs::remove(t.server() / t.plain.front()); }, 0, 1},
        {"DEFLATE object cut short by its last byte",
         [](const LiveTree& t) {
             // One byte less is the smallest cut there is, and it already makes the size differ
             // from the manifest's.
             const fs::path object = t.server() / t.packed.front();
             fs::resize_file(object, fs::file_size(object) - 1);
         },
         1, 0},
        {"DEFLATE object of the right content but another size than the manifest's",
         [](const LiveTree& t) {
             const fs::path object = t.server() / t.packed.front();
             // A player would still get the right content from this object, but the manifest
             // describes the bytes as stored, so it counts as damaged.
             writeFile(object, storedDeflate(inflateRaw(readFile(object))));
         },
         1, 0},
        {"two corrupted and one deleted",
         [](const LiveTree& t) {
             // One plain and one compressed object are corrupted and a second plain one removed,
             // so three different objects are affected and the counts are 2 and 1.
             flipAByte(t.server() / t.plain.at(0));
             flipAByte(t.server() / t.packed.at(0));
             fs::remove(t.server() / t.plain.at(1));
         },
         2, 1},
    };
    return cases;
}

// Also brings the bundle on disk to the state of the build, so calling it has an effect even
// before the command is run. Date and chunk sizes are fixed, which keeps repeated runs for one
// build alike.
std::string releaseCommand(const LiveTree& t, std::int64_t build, const std::string& more = "") {
    t.bundleOf(build);
    return quoted(ZIRN_PUBLISH) + " release --key " + quoted(releaseKey()) + " --app " +
           quoted(t.dir / "ZIRN.app") + " --out " + quoted(t.server()) + " --build " + std::to_string(build) +
           " --date 2026-12-16 --min-chunk 4K --avg-chunk 16K --max-chunk 64K" + more;
}

// The last `count` lines of the output, without the last line's end.
std::string lastLines(const std::string& output, int count) {
    const std::string text = output.ends_with("\n") ? output.substr(0, output.size() - 1) : output;
    std::size_t start = text.size();
    // Steps back one line end at a time. For \"a\\nb\\nc\" and a count of 2, start goes from 5 to
    // 3 to 1, and the result is \"b\\nc\". If there are fewer lines than asked for, rfind gives
    // npos and the whole text is returned.
    for (int i = 0; i < count && start != std::string::npos && start > 0; ++i)
        start = text.rfind('\n', start - 1);
    return start == std::string::npos ? text : text.substr(start + 1);
}

std::string lastLine(const std::string& output) {
    return lastLines(output, 1);
}

// A command line zirn-publish printed, with its words in capitals replaced, ready to run.
std::string filledIn(std::string line, const fs::path& bundle, const fs::path& server = {}) {
    // An ASSERT can't be used in a function that returns a value, so a wrong line is recorded as a
    // failure and the function goes on.
    EXPECT_TRUE(line.starts_with("zirn-publish ")) << line;
    // Replaces the first occurrence only, and leaves the line alone if the word isn't in it.
    const auto fill = [&line](const std::string& word, const std::string& value) {
        if (const std::size_t at = line.find(word); at != std::string::npos)
            line.replace(at, word.size(), value);
    };
    fill("KEYFILE", quoted(releaseKey()));
    fill("PATH/ZIRN.app", quoted(bundle));
    // An empty server means the printed line should already hold the real path and has no
    // SERVERDIR to fill.
    if (!server.empty())
        fill("SERVERDIR", quoted(server));
    // The printed name of the tool is replaced by the path of the program under test, which
    // needn't be on the search path.
    return quoted(ZIRN_PUBLISH) + line.substr(std::string("zirn-publish").size());
}

// What a release makes live: every file of the server's mac folder but the objects.
std::map<std::string, std::string> liveFiles(const fs::path& server) {
    std::map<std::string, std::string> files = treeOf(server / "mac");
    // Paths here are relative to the mac folder, so the objects begin with files/. What stays
    // includes latest.json, its signature and the builds folder.
    std::erase_if(files, [](const auto& file) { return file.first.starts_with("files/"); });
    return files;
}

} // namespace

// Every kind of damage is met by two releases, each on a fresh tree: the next build, which still
// uses all of build 1's objects, and build 1 published again.
TEST(PublishHeal, AReleaseRepairsWhatItFindsDamagedAndTheTreeThenVerifies) {
    for (const Damage& c : damages()) {
        for (const std::int64_t build : {2, 1}) {
            SCOPED_TRACE(std::string(c.name) + (build == 1 ? ", the live build again" : ", the next build"));
            LiveTree t;
            c.damage(t);
            // One problem for each object affected; for \"two corrupted and one deleted\" that
            // makes 3.
            EXPECT_EQ(t.problems().size(), std::size_t(c.damaged + c.missing));
            t.bundleOf(build);
            const Publisher::Result result = Publisher::release(releaseOptions(t.dir.path(), build));
            EXPECT_EQ(result.objectsDamaged, c.damaged);
            EXPECT_EQ(result.objectsMissing, c.missing);
            // Publishing build 1 again counts as unchanged even when objects had to be repaired,
            // because the content of the build is the same.
            EXPECT_EQ(result.unchanged, build == 1);
            // Build 2 also writes objects of its own, so the number written equals the number
            // repaired only for build 1.
            if (build == 1) {
                EXPECT_EQ(result.objectsWritten, c.damaged + c.missing) << "only what was damaged";
            }
            EXPECT_EQ(t.problems(), std::vector<std::string>{});
            EXPECT_EQ(Manifest::fromJSON(readFile(t.server() / "mac/latest.json")).build, build);
        }
    }
}

TEST(PublishHeal, TheCommandLineSaysWhatItRepaired) {
    struct Case {
        const char* damage;
        std::int64_t build;
        // A text with SERVER in it is the end of a sentence that starts with the build and the
        // bundle; one without it is a whole line of the report on a new build.
        std::string says; // a line of the output
    };
    const std::vector<Case> cases = {
        {"intact", 1, "is already live in SERVER with this content; nothing changed."},
        {"object corrupted in place, same size", 1,
         "is already live in SERVER with this content; repaired 1 damaged object."},
        {"object deleted", 1, "is already live in SERVER with this content; repaired 1 missing object."},
        {"two corrupted and one deleted", 1,
         "is already live in SERVER with this content; repaired 2 damaged objects and 1 missing one."},
        {"two corrupted and one deleted", 2,
         "  repaired 2 damaged objects and 1 missing one of the server's, written again from the bundle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.damage) + ", build " + std::to_string(c.build));
        LiveTree t;
        for (const Damage& d : damages())
            if (std::string(d.name) == c.damage)
                d.damage(t);
        const CommandResult released = run(releaseCommand(t, c.build));
        EXPECT_EQ(released.status, 0) << released.output;
        std::string says = c.says;
        // SERVER stands for the mac folder here, not for the server root.
        if (says.find("SERVER") != std::string::npos)
            says =
                "Build 1 of ZIRN.app " + says.replace(says.find("SERVER"), 6, (t.server() / "mac").string());
        // The line end belongs to the search, so the sentence has to stop there and can't go on to
        // name further repairs.
        EXPECT_NE(released.output.find(says + "\n"), std::string::npos) << released.output;
        // The word \"repaired\" must be there for each kind of damage and must be absent for the
        // intact tree.
        EXPECT_EQ(released.output.find("repaired") == std::string::npos, std::string(c.damage) == "intact")
            << released.output;
    }
}

TEST(PublishHeal, TrustingExistingObjectsChecksOnlyTheirSize) {
    for (const std::int64_t build : {2, 1}) {
        SCOPED_TRACE(build == 1 ? "the live build again" : "the next build");
        LiveTree t;
        // Two kinds of damage side by side: the first object keeps its size and the second
        // doesn't. Only the second can be noticed without reading the content.
        flipAByte(t.server() / t.plain.at(0));
        fs::resize_file(t.server() / t.plain.at(1), 700);
        const std::string corrupted = readFile(t.server() / t.plain.at(0));

        const CommandResult trusting = run(releaseCommand(t, build, " --trust-existing"));
        EXPECT_EQ(trusting.status, 0) << trusting.output;
        EXPECT_NE(trusting.output.find("repaired 1 damaged object"), std::string::npos) << trusting.output;
        EXPECT_EQ(readFile(t.server() / t.plain.at(0)), corrupted) << "not hashed, so left in place";
        const std::vector<std::string> left = t.problems();
        // An ASSERT, because left.front() is used next. The one problem left must be the object
        // with the flipped bit, found by its hash.
        ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
        EXPECT_TRUE(left.front().starts_with(t.plain.at(0) + ": its content hashes to ")) << left.front();

        // By now the build is live in either case, so this publishes a live build again, without
        // --trust-existing, and that is enough to find and repair the object skipped before.
        const CommandResult checking = run(releaseCommand(t, build));
        EXPECT_EQ(checking.status, 0) << checking.output;
        EXPECT_NE(checking.output.find("repaired 1 damaged object"), std::string::npos) << checking.output;
        EXPECT_EQ(t.problems(), std::vector<std::string>{});
    }
}

TEST(PublishHeal, VerifyEndsWithTheRepairThatRunsAsPrinted) {
    LiveTree t;
    const std::string tool = quoted(ZIRN_PUBLISH) + " verify ";
    // Standard error is left out, so that the last lines of the output are those of the report
    // itself.
    const CommandResult intact = run(tool + quoted(t.server()), false);
    EXPECT_EQ(intact.status, 0) << intact.output;
    EXPECT_EQ(intact.output.find("To repair"), std::string::npos) << intact.output;

    flipAByte(t.server() / t.packed.front());
    fs::remove(t.server() / t.plain.front());
    // Taken after the damage, but liveFiles leaves out the objects, so it can be compared with the
    // tree after the repair.
    const std::map<std::string, std::string> before = liveFiles(t.server());
    const CommandResult damaged = run(tool + quoted(t.server()), false);
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(lastLines(damaged.output, 2),
              "To repair, run this with the release key as KEYFILE and the bundle of build 1 as "
              "PATH/ZIRN.app:\nzirn-publish repair " +
                  t.server().string() + " --key KEYFILE --app PATH/ZIRN.app")
        << damaged.output;

    // The printed line already has the real server path, so only the key and the bundle are filled
    // in. Running it as it stands shows that a user can copy it.
    const CommandResult repaired = run(filledIn(lastLine(damaged.output), t.dir / "ZIRN.app"));
    EXPECT_EQ(repaired.status, 0) << repaired.output;
    EXPECT_NE(repaired.output.find("repaired 1 damaged object and 1 missing one"), std::string::npos)
        << repaired.output;
    EXPECT_EQ(run(tool + quoted(t.server()), false).status, 0);
    EXPECT_EQ(liveFiles(t.server()), before) << "nothing live changes";

    // A repair of a tree where no build is live (a mistyped SERVERDIR) makes nothing there, not even
    // the lock file.
    const fs::path typo = t.dir / "typo" / "server";
    const CommandResult nowhere = run(quoted(ZIRN_PUBLISH) + " repair " + quoted(typo) + " --key " +
                                      quoted(releaseKey()) + " --app " + quoted(t.dir / "ZIRN.app"));
    EXPECT_EQ(nowhere.status, 2) << nowhere.output;
    EXPECT_NE(nowhere.output.find("nothing to repair"), std::string::npos) << nowhere.output;
    EXPECT_FALSE(fs::exists(t.dir / "typo"));

    // A problem only with the signature names no repair.
    writeFile(t.server() / "mac/latest.json.sig", TestKeys::signBase64("other bytes"));
    const CommandResult badSignature = run(tool + quoted(t.server()), false);
    EXPECT_EQ(badSignature.status, 1);
    EXPECT_EQ(badSignature.output.find("To repair"), std::string::npos) << badSignature.output;
}

// After a rollback the live build is an earlier build's content: verify asks for that build's
// bundle, and the repair refuses any other, writing nothing.
TEST(PublishHeal, AfterARollbackTheRepairAsksForTheBundleOfTheBuildBroughtBack) {
    LiveTree t;
    // The rollback publishes the content of build 1 as build 3, so build 2 has to be live first.
    // The bundle on disk stays that of build 2.
    ASSERT_EQ(run(releaseCommand(t, 2)).status, 0);
    const CommandResult rolledBack = run(quoted(ZIRN_PUBLISH) + " rollback " + quoted(t.server()) +
                                         " --key " + quoted(releaseKey()) + " --to 1");
    ASSERT_EQ(rolledBack.status, 0) << rolledBack.output;
    // An object of build 1, which the live build 3 uses as well.
    fs::remove(t.server() / t.plain.front());
    const std::map<std::string, std::string> before = treeOf(t.server());

    const std::string tool = quoted(ZIRN_PUBLISH) + " verify " + quoted(t.server());
    const CommandResult damaged = run(tool, false);
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.output.find("with the release key as KEYFILE and the bundle of build 1 (whose content "
                                  "build 3 holds) as PATH/ZIRN.app:\n"),
              std::string::npos)
        << damaged.output;
    // Used twice, first with the wrong bundle and then with the right one under the same path.
    const std::string repair = filledIn(lastLine(damaged.output), t.dir / "ZIRN.app");

    // The bundle in dir is build 2's.
    const CommandResult refused = run(repair);
    EXPECT_EQ(refused.status, 2) << refused.output;
    for (const char* says :
         {"doesn't hold the content of the live build 3",
          "build 3 holds the content of build 1: give build 1's bundle.", "The bundle given is build 2's."})
        EXPECT_NE(refused.output.find(says), std::string::npos) << says << " in:\n" << refused.output;
    EXPECT_EQ(treeOf(t.server()), before) << "nothing written";

    fs::remove(t.dir / "ZIRN.app/Contents/Resources/patch.txt"); // build 1's bundle again
    const CommandResult repaired = run(repair);
    EXPECT_EQ(repaired.status, 0) << repaired.output;
    EXPECT_NE(repaired.output.find("Build 3 of ZIRN.app (the content of build 1) in "), std::string::npos)
        << repaired.output;
    EXPECT_EQ(run(tool, false).status, 0);
    // Not const, because the repaired object is erased from it. The snapshot in before was taken
    // without that object, so after the erase the two must be equal.
    std::map<std::string, std::string> after = treeOf(t.server());
    EXPECT_EQ(after.erase(t.plain.front()), 1u) << "the missing object is written";
    EXPECT_EQ(after, before) << "and nothing else";
}

TEST(PublishHeal, VerifyOfAServedTreeWithoutHistoryAsksForTheKey) {
    LiveTree t;
    fs::remove(t.server() / t.plain.front());
    // Only what the upload steps put on the server: the objects and latest.json*.
    TestServer http;
    // The tree is served without its history in mac/builds and without names that start with a
    // dot. The deleted object isn't in the tree any more, so it is missing on the server too.
    for (const auto& [path, content] : treeOf(t.server()))
        if (!path.starts_with("mac/builds/") && !path.starts_with("."))
            http.set("/" + path, {200, content});
    const std::string tool = quoted(ZIRN_PUBLISH) + " verify " + http.baseURL();

    const CommandResult withoutKey = run(tool);
    // The run fails even apart from the missing object being reported, and the signature must be
    // named as not checked, with the option that would allow the check.
    EXPECT_EQ(withoutKey.status, 1);
    EXPECT_NE(
        withoutKey.output.find("mac/latest.json.sig: not checked: a served tree without the history needs "
                               "--public-key KEY, the public key keygen printed"),
        std::string::npos)
        << withoutKey.output;
    EXPECT_EQ(withoutKey.output.find("published before"), std::string::npos) << withoutKey.output;

    const CommandResult withKey = run(tool + " --public-key " + TestKeys::publicKey(), false);
    EXPECT_EQ(withKey.status, 1);
    EXPECT_TRUE(withKey.output.starts_with(t.plain.front() + ": missing (build 1, ")) << withKey.output;
    EXPECT_EQ(withKey.output.find("latest.json.sig"), std::string::npos) << "the signature verifies";
    // From a URL the tool can't know the directory it was uploaded from, so SERVERDIR stays in the
    // line and the user is told to upload the objects again afterwards.
    EXPECT_EQ(
        lastLines(withKey.output, 2),
        "To repair, run this with the release key as KEYFILE and the bundle of build 1 as PATH/ZIRN.app, "
        "SERVERDIR being the directory uploaded here; then upload its mac/files again:\n"
        "zirn-publish repair SERVERDIR --key KEYFILE --app PATH/ZIRN.app")
        << withKey.output;
    // The server path is passed this time to fill in SERVERDIR. The repair works on the directory
    // on disk, not on what the test server hands out.
    const CommandResult repaired = run(filledIn(lastLine(withKey.output), t.dir / "ZIRN.app", t.server()));
    EXPECT_EQ(repaired.status, 0) << repaired.output;
    EXPECT_EQ(run(quoted(ZIRN_PUBLISH) + " verify " + quoted(t.server())).status, 0);

    // The same tree on disk, where the history says which key signed it.
    const CommandResult onDisk = run(quoted(ZIRN_PUBLISH) + " verify " + quoted(t.server()), false);
    // No --public-key is given here, yet the signature isn't mentioned: with mac/builds at hand it
    // can be checked without one.
    EXPECT_EQ(onDisk.output.find("latest.json.sig"), std::string::npos) << onDisk.output;
}
