/*
 * Installs a build into an empty directory from a local server and checks which objects the
 * updater asks for when small files are also offered together in one pack. PackedBuild makes the
 * files, their stored objects, and a manifest that lists the pack. Each case then changes the pack
 * as served, or turns packs off, and runs one whole check. The installed tree must come out the
 * same in every case; only the requests differ.
 */
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "QtApp.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestServer.h"
#include "manifest/ServerLayout.h"
#include "manifest/Sha256.h"
#include "updater/Updater.h"

namespace fs = std::filesystem;
using Outcome = UpdaterState::Outcome;

namespace {

// The path the server answers an object at.
std::string pathOf(std::string_view sha256, bool deflate) {
    std::string path = "/";
    path += ServerLayout::object(sha256, deflate);
    return path;
}

// One large file and eight small ones, some stored deflated, all eight in one pack.
struct PackedBuild {
    // The order matters: the manifest and the objects come from the finished file list, and the
    // pack is added to the manifest last. The objects therefore don't include the pack, which the
    // test serves by itself.
    PackedBuild() {
        game.build = 3;
        game.directories = {"Contents/MacOS", "Contents/Resources"};
        game.files.push_back({"Contents/MacOS/game.bin", seededBytes(300000, 1), true});
        // Even files repeat one letter and are deflated, odd ones are seeded bytes stored as they
        // are: small0 is 5000 times 'a', small1 is 3001 seeded bytes.
        for (unsigned i = 0; i < 8; ++i)
            game.files.push_back(
                {"Contents/Resources/small" + std::to_string(i),
                 i % 2 ? seededBytes(3000 + i, 10 + i) : std::string(5000 + i, char('a' + i)),
                 false,
                 {},
                 /*deflate=*/i % 2 == 0});
        manifest = game.manifest();
        objects = game.objects();
        Manifest::Pack pack;
        for (const Manifest::File& file : manifest.files) {
            // Leaves out only the 300000-byte program; the largest small file has 5006 bytes.
            if (file.size > 100000)
                continue;
            // A member and its stored bytes are appended together, so a member starts at the sum
            // of the packed sizes before it. The damage cases count on this.
            pack.members.push_back({file.sha256, file.size, file.deflate, file.packed});
            packBytes += objects.at(pathOf(file.sha256, file.deflate));
        }
        pack.size = std::int64_t(packBytes.size());
        pack.sha256 = Sha256::hex(packBytes);
        manifest.packs = std::vector<Manifest::Pack>{pack};
    }
    std::string memberPath(std::size_t member) const {
        const Manifest::Piece& piece = manifest.packs->front().members[member];
        return pathOf(piece.sha256, piece.deflate);
    }
    std::string packPath() const { return pathOf(manifest.packs->front().sha256, false); }

    BuildFixture game;
    Manifest manifest;
    std::map<std::string, std::string> objects;
    std::string packBytes;
};

struct Case {
    const char* name;
    // Works on a copy of the pack's bytes; leaving it empty keeps the pack off the server.
    std::function<void(const PackedBuild&, std::string& served)> arrange; // the pack as served
    bool packsOff;
    bool packAsked;
    // Indexes into the pack's members, in ascending order.
    std::vector<std::size_t> membersAsked; // on their own
};

} // namespace

TEST(PackUpdate, SmallFilesComeInTheirPackOrElseOneByOneAndAlwaysVerified) {
    ensureQtApp();
    const PackedBuild b;
    const auto none = [](const PackedBuild&, std::string&) {};
    // Where the third member's bytes start in the pack.
    std::size_t third = 0;
    // Packed sizes, not plain ones, because the pack holds members in their stored form.
    for (std::size_t i = 0; i < 2; ++i)
        third += std::size_t(b.manifest.packs->front().members[i].packed);
    // Damage costs only the members from the damaged one on: with byte third + 5 changed, members
    // 0 and 1 are kept and 2 to 7 are fetched singly. In the last case the pack no longer fits its
    // listed size and hash, yet no member is fetched again.
    const std::vector<Case> cases = {
        {"the pack", none, false, true, {}},
        {"a launcher that takes no packs", none, true, false, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"the pack missing from the server",
         [](const PackedBuild&, std::string& served) { served.clear(); },
         false,
         true,
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {"a byte of the third member changed: the first two stay",
         [&](const PackedBuild&, std::string& served) { served[third + 5] ^= 1; },
         false,
         true,
         {2, 3, 4, 5, 6, 7}},
        {"the pack cut short in the third member",
         [&](const PackedBuild&, std::string& served) { served.resize(third + 5); },
         false,
         true,
         {2, 3, 4, 5, 6, 7}},
        {"more than the members hold: each member verified all the same",
         [](const PackedBuild&, std::string& served) { served += "more"; },
         false,
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        TempDir home;
        // The updater's constructor takes no arguments; the server and the game directory reach it
        // through these variables.
        const ScopedEnv updates("ZIRN_UPDATES", server.baseURL());
        const ScopedEnv gameDir("ZIRN_GAME_DIR", home.path().string());
        const ScopedEnv packs("ZIRN_PACKS", c.packsOff ? "off" : "on");
        ReleaseFixture::publish(server, b.manifest);
        for (const auto& [path, body] : b.objects)
            server.set(path, {200, body});
        std::string served = b.packBytes;
        c.arrange(b, served);
        if (!served.empty())
            server.set(b.packPath(), {200, served});

        // The home is empty, so there is no earlier build to take bytes from and every file has to
        // come from the server.
        Updater updater;
        runTask(updater.check());
        ASSERT_EQ(updater.state().outcome, Outcome::upToDate) << updater.state().detail.toStdString();

        EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(b.game));
        const std::vector<std::string> paths = server.paths();
        // Exactly one request: a pack that fails isn't asked for a second time.
        EXPECT_EQ(std::count(paths.begin(), paths.end(), b.packPath()), c.packAsked ? 1 : 0);
        std::vector<std::size_t> members;
        // Walks the members rather than the log, so the order in which requests arrived doesn't
        // matter.
        for (std::size_t i = 0; i < b.manifest.packs->front().members.size(); ++i)
            if (std::find(paths.begin(), paths.end(), b.memberPath(i)) != paths.end())
                members.push_back(i);
        EXPECT_EQ(members, c.membersAsked);
    }
}
