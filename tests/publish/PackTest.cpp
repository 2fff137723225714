// Packs of a build's small objects: what a release makes of them, how verify, repair, prune and
// rollback treat them, and a first install by the launcher that fetches them.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "PublishFixture.h"
#include "QtApp.h"
#include "ServeFixture.h"
#include "TempDir.h"
#include "manifest/Manifest.h"
#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "manifest/Sha256.h"
#include "tools/publish/Chunker.h"
#include "tools/publish/ObjectCheck.h"
#include "tools/publish/Pruner.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/ReleaseReport.h"
#include "tools/publish/Rollback.h"
#include "tools/publish/Verifier.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

// Any three objects under the 16 KiB limit fit into one pack of 48 KiB.
constexpr std::int64_t packBytes = 48 * 1024;
constexpr std::int64_t below = 16 * 1024;

// A build without packs has no list at all rather than an empty one; callers here get an empty
// vector for it and can loop without asking.
std::vector<Manifest::Pack> packsOf(const Manifest& manifest) {
    return manifest.packs.value_or(std::vector<Manifest::Pack>{});
}

// Packs are looked up with deflate false, since they are stored as they are; their members may be
// in either form.
fs::path objectPath(const fs::path& server, const std::string& sha256, bool deflate) {
    return server / ServerLayout::object(sha256, deflate);
}

// The fixture's bundle and a folder of 30 sprites of 1 to 12 KiB; each build from the second on
// rewrites a third of them.
void spritesOf(const fs::path& app, std::int64_t build) {
    for (std::uint64_t i = 0; i < 30; ++i) {
        // The sprites whose number leaves the same remainder by 3 as the build get the build added
        // to their seed; the others use 1000 * i alone. In build 1 sprite 4 has seed 4001 and
        // sprite 5 has 5000; in build 2 sprite 4 is back at 4000 and sprite 5 has 5002. Sprites
        // that keep their seed keep their bytes and so their objects.
        const std::uint64_t seed = 1000 * i + (i % 3 == std::uint64_t(build) % 3 ? std::uint64_t(build) : 0);
        char name[16];
        std::snprintf(name, sizeof name, "s%02d.png", int(i));
        // The size depends on the sprite only, not on the build: from 1024 bytes for sprite 0 up
        // to 11916 for sprite 28, so all of them are below the 16 KiB limit.
        writeFile(app / "Contents/Resources/Sprites" / name,
                  randomBytes(1024 + (i * 389) % (11 * 1024), seed));
    }
}

// The smallest bundle macOS starts: its property list and an executable of `executable` bytes.
void minimalBundle(const fs::path& app, const std::string& executable) {
    writeFile(app / "Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
              "<key>CFBundleIdentifier</key><string>com.zirn.vale-of-corrim</string>\n"
              "<key>CFBundleExecutable</key><string>ZIRN</string>\n</dict></plist>\n");
    writeFile(app / "Contents/MacOS/ZIRN", executable);
    fs::permissions(app / "Contents/MacOS/ZIRN", fs::perms(0755));
}

// The distinct objects of fewer than `under` bytes on the server, in the order the files name them.
std::vector<Manifest::Piece> smallObjects(const Manifest& manifest, std::int64_t under) {
    std::vector<Manifest::Piece> small;
    std::set<std::string> seen;
    for (const Manifest::File& file : manifest.files)
        ManifestObjects::forEach(file, [&](const ManifestObjects::Naming& object) {
            // The order of the conditions matters: insert comes last, so only small objects enter
            // the set, and a second naming of the same digest is dropped there. Empty objects
            // don't count as small, and an object of exactly `under` bytes is already too large.
            if (object.packed > 0 && object.packed < under && seen.insert(object.sha256).second)
                small.push_back({object.sha256, object.size, object.deflate, object.packed});
        });
    return small;
}

// What a pack must hold: its members' objects as the server stores them, one after another.
std::string membersBytes(const fs::path& server, const Manifest::Pack& pack) {
    // Members are read in their stored form, so a compressed one goes in with its compressed
    // bytes, as it would be sent on its own.
    std::string bytes;
    for (const Manifest::Piece& member : pack.members)
        bytes += readFile(objectPath(server, member.sha256, member.deflate));
    return bytes;
}

// Builds of the fixture's bundle with sprites, each published with packs of 48 KiB of objects
// under 16 KiB.
struct Builds {
    TempDir dir;

    // The builds go to one server directory in turn, so each release finds the objects and
    // manifests of those before it. Afterwards the bundle on disk holds the last build's files.
    explicit Builds(std::int64_t last) {
        makeBundle(dir / "ZIRN.app");
        for (std::int64_t build = 1; build <= last; ++build) {
            spritesOf(dir / "ZIRN.app", build);
            Publisher::release(options(build));
        }
    }

    // Releases and repairs both start from these options, so a repair runs with the same pack
    // limits as the release it mends.
    Publisher::Options options(std::int64_t build) const {
        Publisher::Options o = releaseOptions(dir.path(), build);
        o.packBytes = packBytes;
        o.packedBelow = below;
        return o;
    }
    fs::path server() const { return dir / "server"; }
    // Read from disk at every call, so it shows the state after a rollback or a prune, not the one
    // the constructor left.
    Manifest live() const { return Manifest::fromJSON(readFile(server() / ServerLayout::latest)); }
    Manifest recorded(std::int64_t build) const {
        return Manifest::fromJSON(readFile(server() / ServerLayout::historyManifest(build)));
    }
    fs::path object(const Manifest::Pack& pack) const { return objectPath(server(), pack.sha256, false); }
    std::vector<std::string> problems() const {
        Verifier::Options options{server().string()};
        options.all = true;
        return Verifier::verify(options).problems;
    }
};

} // namespace

TEST(PublishPacks, ARoundOfSmallObjectsGoesIntoPacksOfTheirStoredBytesInTheOrderOfTheirFiles) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& app)> bundle;
        std::int64_t packBytes;
        std::int64_t below;
        // A range rather than a count, because the number of packs depends on how the bundle's
        // other files compress and fall between the sprites.
        std::size_t fewestPacks, mostPacks;
    };
    // A file cut into pieces where the last is 700 bytes: cut after a boundary the chunker finds
    // well before the end, which depends only on the bytes around it.
    const std::string random = randomBytes(256 * 1024, 9);
    const std::vector<std::size_t> cuts = Chunker(smallChunks).split(bytesOf(random));
    ASSERT_GT(cuts.size(), 4u);
    std::size_t cut = 0;
    // Adds up all chunk lengths but the last two. With six chunks, the first four are summed, and
    // the boundary reached is one the chunker chose from the content, not the one forced by the
    // end of the data. The assertion above makes sure that there are enough chunks for this.
    for (std::size_t i = 0; i + 2 < cuts.size(); ++i)
        cut += cuts[i];
    const std::string lastPieceSmall = random.substr(0, cut + 700);

    // The sprites alone are 188671 random bytes, which don't compress. That is about 3.8 packs of
    // 49152 bytes, which is why the first row asks for at least three; at the default size the
    // same bundle fits into a single pack.
    const std::vector<Case> cases = {
        {"small files in packs of 48 KiB",
         [](const fs::path& app) {
             makeBundle(app);
             spritesOf(app, 1);
         },
         packBytes, below, 3, 12},
        {"all in one pack at the sizes a release takes by default",
         [](const fs::path& app) {
             makeBundle(app);
             spritesOf(app, 1);
         },
         Publisher::Options::defaultPackBytes, Publisher::Options::defaultPackedBelow, 1, 1},
        {"--no-packs",
         [](const fs::path& app) {
             makeBundle(app);
             spritesOf(app, 1);
         },
         0, below, 0, 0},
        {"one small object makes no pack",
         [](const fs::path& app) { minimalBundle(app, randomBytes(3000, 5)); },
         Publisher::Options::defaultPackBytes, 2048, 0, 0},
        {"a large file's small last piece joins the small file",
         [&](const fs::path& app) {
             // The executable's 3000 random bytes stay above this row's limit of 2048, so the
             // property list is the only small file. The 700-byte last piece of data.bin gives the
             // pack its second member; the row before this one lacks it and gets no pack.
             minimalBundle(app, randomBytes(3000, 5));
             writeFile(app / "Contents/Resources/data.bin", lastPieceSmall);
         },
         Publisher::Options::defaultPackBytes, 2048, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.bundle(dir / "ZIRN.app");
        Publisher::Options options = releaseOptions(dir.path(), 1);
        options.packBytes = c.packBytes;
        options.packedBelow = c.below;
        const Publisher::Result result = Publisher::release(options);
        const Manifest& m = result.manifest;
        const fs::path server = dir / "server";
        const std::vector<Manifest::Pack> packs = packsOf(m);
        EXPECT_GE(packs.size(), c.fewestPacks);
        EXPECT_LE(packs.size(), c.mostPacks);
        EXPECT_EQ(m.packs.has_value(), !packs.empty()) << "no empty list";
        EXPECT_EQ(result.packs, std::int64_t(packs.size()));

        // Every small object once, in the order of the files; a lone one at the end stays out.
        std::vector<Manifest::Piece> members;
        // Joins the members of all packs in pack order. Comparing this one list with the small
        // objects shows a skipped, repeated or misplaced object wherever it sits.
        for (const Manifest::Pack& pack : packs)
            members.insert(members.end(), pack.members.begin(), pack.members.end());
        std::vector<Manifest::Piece> small = smallObjects(m, c.below);
        // Drops the last small object only when exactly one is unaccounted for, as with 31 small
        // objects and 30 members. A greater difference, or one missing from the middle, stays
        // visible to the comparison below.
        if (c.packBytes > 0 && members.size() + 1 == small.size())
            small.pop_back();
        // With packs turned off the small objects still exist on the server, but no pack may name
        // them.
        EXPECT_EQ(members, c.packBytes > 0 ? small : std::vector<Manifest::Piece>{});

        std::int64_t packBytesTotal = 0;
        for (std::size_t i = 0; i < packs.size(); ++i) {
            const Manifest::Pack& pack = packs[i];
            const std::string bytes = readFile(objectPath(server, pack.sha256, false));
            EXPECT_EQ(bytes, membersBytes(server, pack));
            EXPECT_EQ(Sha256::hex(bytes), pack.sha256);
            EXPECT_EQ(pack.size, std::int64_t(bytes.size()));
            // A pack of a single object would be the same download under a second name and save no
            // request.
            EXPECT_GE(pack.members.size(), 2u);
            EXPECT_LE(pack.size, c.packBytes);
            if (i + 1 < packs.size()) {
                // Packs are filled in order without looking for a better fit: after a pack of 40
                // KiB, the next one must start with an object of more than 8 KiB. The last pack
                // has no successor to compare with and may be of any size up to the limit.
                EXPECT_GT(pack.size + packs[i + 1].members.front().packed, c.packBytes)
                    << "a pack closes only before the object that doesn't fit";
            }
            packBytesTotal += pack.size;
        }
        EXPECT_EQ(result.packBytes, packBytesTotal);

        // A first install fetches each pack instead of its members, for the same bytes; the
        // manifest's download stays what it fetches object by object.
        const ReleaseReport report = ReleaseReport::of(server);
        EXPECT_EQ(report.install.bytes, m.download);
        EXPECT_EQ(report.install.patchedBytes, m.download);
        // Each pack replaces the requests for its members: 40 objects with 30 of them in 4 packs
        // would come to 40 - 30 + 4 = 14 requests.
        EXPECT_EQ(report.install.patchedObjects,
                  report.install.objects - std::int64_t(members.size()) + std::int64_t(packs.size()));
        // The report must speak of packs exactly when there are some, so the row without packs
        // fails if the words appear anyway.
        EXPECT_EQ(report.text().find("first install") != std::string::npos &&
                      report.text().find("; with packs ") != std::string::npos,
                  !packs.empty())
            << report.text();
        EXPECT_EQ(Verifier::verify({server.string()}).problems, std::vector<std::string>{});
    }
}

TEST(PublishPacks, TheCommandLineMakesPacksUnlessToldNotTo) {
    for (const bool packs : {true, false}) {
        SCOPED_TRACE(packs ? "by default" : "--no-packs");
        TempDir dir;
        makeBundle(dir / "ZIRN.app");
        spritesOf(dir / "ZIRN.app", 1);
        // Runs the real program with no pack sizes given, so this covers the defaults of its
        // command line, which the tests that fill in Options themselves don't reach.
        const CommandResult release = run(quoted(ZIRN_PUBLISH) + " release --key " + quoted(releaseKey()) +
                                          " --app " + quoted(dir / "ZIRN.app") + " --build 1 --out " +
                                          quoted(dir / "server") + (packs ? "" : " --no-packs"));
        ASSERT_EQ(release.status, 0) << release.output;
        const Manifest live = Manifest::fromJSON(readFile(dir / "server" / ServerLayout::latest));
        // The default sizes take all small objects of this bundle into one pack, as the table of
        // the test before shows.
        EXPECT_EQ(packsOf(live).size(), packs ? 1u : 0u);
        EXPECT_EQ(release.output.find("1 pack of small objects") != std::string::npos, packs)
            << release.output;
        EXPECT_EQ(release.output.find("; with packs") != std::string::npos, packs) << release.output;
    }
}

TEST(PublishPacks, APacksBytesMustBeItsMembersObjectsInOrder) {
    const std::string a = "the first member's bytes", b = "and the second's, longer";
    // Describes the bytes as a plain object, for which the content's size and the stored size are
    // the same.
    const auto member = [](const std::string& bytes) {
        return Manifest::Piece{Sha256::hex(bytes), std::int64_t(bytes.size()), false,
                               std::int64_t(bytes.size())};
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Manifest::Piece> members;
        std::optional<ObjectFault::Kind> fault;
        // The number of the first member that doesn't match, counted from 1. It is compared only
        // for packMember, since packMembers is about the whole list and points at no single
        // member.
        std::int64_t found = 0;
    };
    // Both texts are 24 bytes long, so swapping them leaves the members' ends at 24 and 48 and
    // only their digests can tell. The last two rows have sizes that don't add up: 24 bytes for
    // members of 48, and 48 bytes for a member of 24.
    const std::vector<Case> cases = {
        {"its members in order", a + b, {member(a), member(b)}, std::nullopt},
        {"its members swapped", b + a, {member(a), member(b)}, ObjectFault::Kind::packMember, 1},
        {"a member's bytes changed",
         a + "x" + b.substr(1),
         {member(a), member(b)},
         ObjectFault::Kind::packMember,
         2},
        {"a member more than its bytes", a, {member(a), member(b)}, ObjectFault::Kind::packMembers},
        {"bytes after its members", a + b, {member(a)}, ObjectFault::Kind::packMembers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Digest and size are the bytes' own, as a manifest that lists them gives them.
        const Manifest::Pack pack{Sha256::hex(c.bytes), std::int64_t(c.bytes.size()), c.members};
        // The pack's own digest and size are right in every row, so a fault can only come from
        // comparing the bytes with the members.
        ObjectCheck check(
            ManifestObjects::Object{pack.sha256, false, pack.size, pack.size, "a pack", 0, {}, pack});
        for (const char byte : c.bytes) // byte by byte: a member's end falls inside no block
            check.add(&byte, 1);
        const std::optional<ObjectFault> fault = check.finish();
        EXPECT_EQ(fault.has_value(), c.fault.has_value()) << (fault ? fault->text() : "");
        if (fault && c.fault) {
            EXPECT_EQ(fault->kind, *c.fault) << fault->text();
            if (c.fault == ObjectFault::Kind::packMember) {
                EXPECT_EQ(fault->found, c.found) << fault->text();
            }
        }
    }
}

TEST(PublishPacks, VerifyFindsADamagedPackAndRepairMakesItAgainFromItsMembers) {
    Builds builds(1);
    const std::vector<Manifest::Pack> packs = packsOf(builds.live());
    ASSERT_GE(packs.size(), 2u);
    const Manifest::Pack& pack = packs[1];
    // The intact bytes serve twice: the damaged versions are made from them, and every repair must
    // bring back exactly these.
    const std::string bytes = readFile(builds.object(pack));
    // A second member exists in any pack, because none is made of fewer than two objects.
    const Manifest::Piece& member = pack.members[1];
    const fs::path memberPath = objectPath(builds.server(), member.sha256, member.deflate);
    const std::string memberBytes = readFile(memberPath);
    Publisher::Options repair = builds.options(1);
    repair.repair = true;

    struct Case {
        const char* name;
        std::function<void()> damage;
        // Problems counts the objects that verify complains about, written those the repair puts
        // back. They agree in these rows because nothing here is beyond repair.
        std::int64_t problems;
        std::int64_t written;
    };
    // In the last row the member has to be written before the pack, since the pack is put together
    // from its members' stored bytes.
    const std::vector<Case> cases = {
        {"missing", [&] { fs::remove(builds.object(pack)); }, 1, 1},
        {"a byte changed",
         [&] {
             std::string changed = bytes;
             changed[changed.size() / 2] ^= 1;
             writeFile(builds.object(pack), changed);
         },
         1, 1},
        {"cut short", [&] { writeFile(builds.object(pack), bytes.substr(0, bytes.size() - 1)); }, 1, 1},
        {"missing with a member of it",
         [&] {
             fs::remove(builds.object(pack));
             fs::remove(memberPath);
         },
         2, 2},
    };
    // The rows share one server, so each one starts from what the repair before it left; the
    // checks at the end of a row also protect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        const std::vector<std::string> problems = builds.problems();
        ASSERT_EQ(std::int64_t(problems.size()), c.problems);
        // Searched by the object's name because the last row reports two problems, and nothing
        // here relies on their order.
        const auto line = std::find_if(problems.begin(), problems.end(), [&](const std::string& p) {
            return p.starts_with(ServerLayout::object(pack.sha256, false) + ": ");
        });
        ASSERT_NE(line, problems.end());
        EXPECT_NE(line->find("a pack of " + std::to_string(pack.members.size()) + " objects"),
                  std::string::npos)
            << *line;

        const Publisher::Result repaired = Publisher::repair(repair);
        EXPECT_EQ(repaired.objectsWritten, c.written);
        EXPECT_EQ(repaired.packsNotRemade, 0);
        EXPECT_EQ(readFile(builds.object(pack)), bytes);
        EXPECT_EQ(builds.problems(), std::vector<std::string>{});
    }

    // A member damaged where --trust-existing doesn't look (its size is right): the pack made of it
    // wouldn't be the one listed, so the repair says so and leaves it out.
    std::string changed = memberBytes;
    changed[0] ^= 1;
    // By now the last row's repair has restored the member, so this flipped bit is the only thing
    // wrong with it.
    writeFile(memberPath, changed);
    fs::remove(builds.object(pack));
    repair.trustExisting = true;
    const Publisher::Result repaired = Publisher::repair(repair);
    EXPECT_EQ(repaired.packsNotRemade, 1);
    // Zero covers both objects: the member isn't noticed and so isn't rewritten, and no pack with
    // other bytes is stored under the listed digest.
    EXPECT_EQ(repaired.objectsWritten, 0);
    EXPECT_FALSE(fs::exists(builds.object(pack)));
}

TEST(PublishPacks, PruneKeepsWhatKeptBuildsListAndARollbackKeepsItsPacks) {
    Builds builds(3);
    const std::vector<Manifest::Pack> first = packsOf(builds.recorded(1));
    const std::vector<Manifest::Pack> second = packsOf(builds.recorded(2));
    const std::vector<Manifest::Pack> third = packsOf(builds.recorded(3));
    ASSERT_FALSE(second.empty());
    // Compares packs as whole values, not by digest alone.
    const auto listedBy = [](const std::vector<Manifest::Pack>& packs, const Manifest::Pack& pack) {
        return std::find(packs.begin(), packs.end(), pack) != packs.end();
    };
    // Without such a pack, the checks after the first prune could pass even if prune removed
    // nothing.
    ASSERT_TRUE(std::any_of(first.begin(), first.end(), [&](const Manifest::Pack& p) {
        return !listedBy(second, p) && !listedBy(third, p);
    })) << "build 1 has packs of its own";

    Rollback::Options back;
    back.server = builds.server();
    back.key = releaseKey();
    back.to = 2;
    const Rollback::Result rolledBack = Rollback::rollback(back);
    // The rolled-back build lists the packs of build 2 as they were, with no new ones made. Both
    // the returned manifest and the one now live on the server are compared.
    EXPECT_EQ(packsOf(rolledBack.manifest), second);
    EXPECT_EQ(packsOf(builds.live()), second);
    EXPECT_EQ(builds.problems(), std::vector<std::string>{});

    // Builds 4 (live, build 2's content) and 3 kept: their packs stay, build 1's own go.
    Pruner::prune({builds.server(), 1});
    // Checks both directions: a pack that a kept build also lists must survive, and any other must
    // be gone. Build 2's packs count as kept although its own record goes, because live build 4
    // lists them.
    for (const Manifest::Pack& pack : first)
        EXPECT_EQ(fs::exists(builds.object(pack)), listedBy(second, pack) || listedBy(third, pack));
    for (const Manifest::Pack& pack : third)
        EXPECT_TRUE(fs::exists(builds.object(pack)));
    // Build 4 alone: build 3's own packs go too.
    Pruner::prune({builds.server(), 0});
    // Build 3 has now gone as well, so its packs remain only where build 2's list, which is also
    // build 4's, names them.
    for (const Manifest::Pack& pack : third)
        EXPECT_EQ(fs::exists(builds.object(pack)), listedBy(second, pack));
    for (const Manifest::Pack& pack : second)
        EXPECT_TRUE(fs::exists(builds.object(pack)));
    EXPECT_EQ(builds.problems(), std::vector<std::string>{});
}

TEST(PublishPacks, AFirstInstallByTheLauncherFetchesThePacksInsteadOfTheirMembers) {
    using namespace ServeFixture;
    ensureQtApp();
    Builds builds(1);
    fs::permissions(builds.dir.path(), fs::perms(0755)); // nginx's workers may run as another user
    const Manifest live = builds.live();
    const std::vector<Manifest::Pack> packs = packsOf(live);
    ASSERT_GE(packs.size(), 2u);

    Nginx nginx(builds.server());
    // Both variables are set before the launcher runs: one points it at this server, the other at
    // a directory in which no game has been installed, so the run is a first install.
    ScopedEnv updates("ZIRN_UPDATES", nginx.baseURL());
    ScopedEnv home("ZIRN_GAME_DIR", (builds.dir / "home").string());
    runLauncher(1);
    EXPECT_EQ(describeTree(builds.dir / "home/ZIRN.app"), describeTree(builds.dir / "ZIRN.app"))
        << "contents, modes and links";

    // Each pack whole, and every object that is in none of them.
    std::map<std::string, std::int64_t> expected = objectsOf(live);
    for (const Manifest::Pack& pack : packs) {
        // The server's file names are the keys, so a compressed member has to be looked up with
        // its ".z". What is left after the loop are the objects too large for a pack, and a small
        // one that stayed alone.
        for (const Manifest::Piece& member : pack.members)
            expected.erase(member.deflate ? member.sha256 + ".z" : member.sha256);
        expected[pack.sha256] = pack.size;
    }
    const std::map<std::string, std::int64_t> sent = nginx.objectsSent();
    // Comparing whole maps also catches a member that was fetched in addition to its pack, or an
    // object sent more than its size.
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(total(sent), live.download) << "as many bytes as object by object";
    // Demands that the requests drop to less than half, so packs that replaced only a few objects
    // wouldn't pass.
    EXPECT_LT(2 * sent.size(), objectsOf(live).size()) << "far fewer requests";
}
