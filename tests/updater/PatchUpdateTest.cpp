/*
 * Updates an installed build 1 to build 2 and checks by which route the large program file
 * arrives: as a patch against the installed copy, or as its pieces. Each case first installs build
 * 1 with one Updater, then spoils the patch, its listing or the player's files, publishes build 2
 * and runs a second Updater. The server's log tells which objects were asked for. Whatever the
 * route, the tree must equal build 2 and the staging directory must be gone.
 */
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "QtApp.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestServer.h"
#include "manifest/Sha256.h"
#include "updater/Updater.h"

namespace fs = std::filesystem;
using Outcome = UpdaterState::Outcome;

namespace {

constexpr std::size_t pieceSize = 50000;
const std::string gamePath = "Contents/MacOS/game.bin";

// The program is 200000 bytes; the three lengths given leave the last 50000 bytes as its fourth
// piece. The notes name the build number, so they differ between builds as well.
BuildFixture build(std::int64_t number, const std::string& game) {
    BuildFixture b;
    b.build = number;
    b.directories = {"Contents/MacOS", "Contents/Resources"};
    b.files = {
        {gamePath, game, true, {pieceSize, pieceSize, pieceSize}},
        {"Contents/Resources/notes.txt", "build " + std::to_string(number)},
    };
    return b;
}

// Build 1, and build 2 whose program changed a little in each of its four pieces: the chunk plan
// fetches every piece, a patch a few hundred bytes.
struct Pair {
    Pair() {
        std::string game = seededBytes(4 * pieceSize, 1);
        base = game;
        // Overwrites 16 bytes at 777, 50777, 100777 and 150777. The length stays the same, so the
        // piece boundaries don't move and each piece differs from its old version.
        for (std::size_t piece = 0; piece < 4; ++piece)
            game.replace(piece * pieceSize + 777, 16, seededBytes(16, unsigned(10 + piece)));
        target = game;
        v1 = build(1, base);
        v2 = build(2, target);
        patch = zstdPatch(base, target);
    }
    std::string base, target, patch;
    BuildFixture v1, v2;
};

// Both flags set means the patch was tried and the pieces had to follow; both clear means that
// staging already held what was needed.
struct Case {
    const char* name;
    // Changes what the server offers (the listed patch and the patch object) or what the player has.
    std::function<void(const Pair&, Manifest::Patch& listed, std::string& served, const fs::path& home)>
        arrange;
    bool patchesOff;
    bool patchAsked;  // the patch object is requested
    bool piecesAsked; // the program's pieces are requested
};

} // namespace

TEST(PatchUpdate, AFileComesByPatchOrElseByItsPiecesAndAlwaysVerified) {
    ensureQtApp();
    const Pair pair;
    const auto none = [](const Pair&, Manifest::Patch&, std::string&, const fs::path&) {};
    // The patch is expected to go unrequested when patches are off, when there is no installed
    // program to apply it to, when its listed size is absurd (1ll << 42 is 4 TiB), or when staging
    // has it already. In the other cases it is fetched, and any failure after that leads to all
    // four pieces.
    const std::vector<Case> cases = {
        {"the patch alone", none, false, true, false},
        {"a launcher that takes no patches", none, true, false, true},
        {"a damaged patch object on the server",
         [](const Pair&, Manifest::Patch&, std::string& served, const fs::path&) {
             // The listing keeps the hash of the undamaged patch, so the object served no longer
             // matches it.
             served[served.size() / 2] ^= 1;
         },
         false, true, true},
        {"a patch object missing from the server",
         [](const Pair&, Manifest::Patch&, std::string& served, const fs::path&) { served.clear(); }, false,
         true, true},
        {"a patch that makes other content",
         [](const Pair& p, Manifest::Patch& listed, std::string& served, const fs::path&) {
             // Hash and size are listed anew, so the patch object itself passes. Only its result
             // is wrong, one byte longer than the program build 2 lists.
             served = zstdPatch(p.base, p.target + "x");
             listed.sha256 = Sha256::hex(served);
             listed.size = std::int64_t(served.size());
         },
         false, true, true},
        {"the installed program changed since, at the same size",
         [](const Pair&, Manifest::Patch&, std::string&, const fs::path& home) {
             // The size stays as installed, which is why the patch is still asked for here and not
             // in the next case.
             std::string changed = readFile(home / "ZIRN.app" / gamePath);
             changed[3] ^= 1;
             writeFile(home / "ZIRN.app" / gamePath, changed);
         },
         false, true, true},
        {"the installed program gone",
         [](const Pair&, Manifest::Patch&, std::string&, const fs::path& home) {
             fs::remove(home / "ZIRN.app" / gamePath);
         },
         false, false, true},
        {"a patch that claims terabytes",
         [](const Pair&, Manifest::Patch& listed, std::string&, const fs::path&) { listed.size = 1ll << 42; },
         false, false, true},
        {"staging holds the patch, and the program's name with zeros a power cut left",
         [](const Pair& p, Manifest::Patch&, std::string&, const fs::path& home) {
             // Staged files are named by the hash of their content. The patch really has its
             // content and saves the request; the zeros have the right name and length but must
             // not be taken for the program.
             writeFile(home / "staging" / Sha256::hex(p.patch), p.patch);
             writeFile(home / "staging" / Sha256::hex(p.target), std::string(p.target.size(), '\0'));
         },
         false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        TempDir home;
        const ScopedEnv updates("ZIRN_UPDATES", server.baseURL());
        const ScopedEnv gameDir("ZIRN_GAME_DIR", home.path().string());
        const ScopedEnv patches("ZIRN_PATCHES", c.patchesOff ? "off" : "on");
        pair.v1.publish(server);
        {
            // The scope ends the first Updater before the case changes files under it, and the
            // second one starts from what is on disk.
            Updater updater;
            runTask(updater.check());
            ASSERT_EQ(updater.state().outcome, Outcome::upToDate) << updater.state().detail.toStdString();
        }

        // In order: the hash of the file the patch makes, of the file it applies to, and of the
        // patch object, then that object's size.
        Manifest::Patch listed{Sha256::hex(pair.target), Sha256::hex(pair.base), Sha256::hex(pair.patch),
                               std::int64_t(pair.patch.size())};
        std::string served = pair.patch;
        // Has to run after build 1 is installed, since some cases change installed files, and
        // before the listing is published, since others change that.
        c.arrange(pair, listed, served, home.path());
        Manifest latest = pair.v2.manifest();
        latest.patches = std::vector<Manifest::Patch>{listed};
        ReleaseFixture::publish(server, latest);
        std::map<std::string, std::string> objects = pair.v2.objects();
        // Uses the listed hash after arrange, which may have replaced it. An empty patch is left
        // off the server.
        if (!served.empty())
            objects["/mac/files/" + listed.sha256] = served;
        for (const auto& [path, body] : objects)
            server.set(path, {200, body});
        // Forgets the requests of the first installation, so that only those of the update are
        // counted.
        server.clearLog();
        {
            Updater updater;
            runTask(updater.check());
            ASSERT_EQ(updater.state().outcome, Outcome::upToDate) << updater.state().detail.toStdString();
        }

        EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(pair.v2));
        EXPECT_FALSE(fs::exists(home / "staging"));
        std::size_t patchRequests = 0, pieceRequests = 0;
        std::int64_t bytes = 0;
        // The program is the first file and the one with listed pieces; the optional must be set
        // to be read here.
        const auto& pieces = *latest.files[0].chunks;
        for (const std::string& path : server.paths()) {
            if (!path.starts_with("/mac/files/"))
                continue;
            patchRequests += path == "/mac/files/" + listed.sha256;
            pieceRequests += std::count_if(pieces.begin(), pieces.end(), [&](const Manifest::Piece& piece) {
                return path == "/mac/files/" + piece.sha256;
            });
            // A patch missing from the server is still logged as a request but adds no bytes.
            if (objects.contains(path))
                bytes += std::int64_t(objects.at(path).size());
        }
        EXPECT_EQ(patchRequests, c.patchAsked ? 1u : 0u);
        EXPECT_EQ(pieceRequests, c.piecesAsked ? pieces.size() : 0u);
        // The notes file changed too: it comes whole in every case.
        const std::int64_t notes = std::int64_t(pair.v2.files[1].content.size());
        // Bytes are compared only where a single route was taken. By pieces that is 200000 for the
        // program plus 7 for the notes, "build 2".
        if (c.patchAsked && !c.piecesAsked) {
            EXPECT_EQ(bytes, std::int64_t(pair.patch.size()) + notes);
        } else if (!c.patchAsked && c.piecesAsked) {
            EXPECT_EQ(bytes, std::int64_t(pair.target.size()) + notes);
        }
    }
}
