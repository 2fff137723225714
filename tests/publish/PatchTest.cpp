/*
 * Releases a series of builds and follows the patches that turn an earlier version of a file into
 * the new one, from making and listing them to verifying, repairing and pruning. A patch names its
 * base and its target by content digest, not by path or build, so the tests hash the contents they
 * kept to tell which versions it joins. The fixture publishes its builds one after another into
 * one server tree, since patches are made from builds that are still there. Tests then change that
 * tree, or a copy of it, and compare the manifests, files and reports.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "PublishFixture.h"
#include "TempDir.h"
#include "manifest/Manifest.h"
#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "manifest/Sha256.h"
#include "tools/publish/Pruner.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/ReleaseReport.h"
#include "tools/publish/Rollback.h"
#include "tools/publish/ServerTree.h"
#include "tools/publish/Verifier.h"
#include "transfer/PatchApply.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

// A bundle whose builds change in the ways a patch must tell apart: big.bin is edited in a dozen
// scattered places each build (a few bytes each, so each edit costs a chunk), noise.bin is new
// random bytes (no patch is smaller than it), one file empties and another fills, and a.dat and
// b.dat swap their content (each is the other's of the build before).
struct Builds {
    TempDir dir;
    // Kept because the bundle on disk holds only the newest version, while the tests need the
    // older contents too, as bases and for their digests.
    std::map<std::int64_t, std::string> big; // big.bin's content by build

    explicit Builds(std::int64_t last) {
        makeBundle(dir / "ZIRN.app");
        for (std::int64_t build = 1; build <= last; ++build) {
            bundleOf(build);
            Publisher::release(releaseOptions(dir.path(), build));
        }
    }

    // Rewrites the files without releasing them, so a test can also prepare a build that it
    // publishes itself.
    void bundleOf(std::int64_t build) {
        const fs::path resources = dir / "ZIRN.app/Contents/Resources";
        // The same seed for each build, so two versions of big.bin differ only at the edited
        // places.
        std::string content = randomBytes(600 * 1024, 7);
        // The edits lie 47 KiB apart, from 47 to 564 KiB into the 600 KiB. With a build number of
        // one digit the text has 7 bytes and replaces 8, so the content ends up 12 bytes shorter;
        // this is the same for all builds used here, and their versions stay aligned.
        for (std::size_t place = 1; place <= 12; ++place)
            content.replace(place * 47 * 1024, 8, "build " + std::to_string(build % 100));
        big[build] = content;
        writeFile(resources / "big.bin", content);
        writeFile(resources / "noise.bin", randomBytes(3000, 100 + std::uint64_t(build)));
        // These two files change only between builds 1 and 2, and from then on they add nothing to
        // a release.
        writeFile(resources / "emptied.txt", build == 1 ? prose(5000) : "");
        writeFile(resources / "filled.txt", build == 1 ? "" : prose(5000));
        const std::string x = randomBytes(50 * 1024, 3), y = randomBytes(50 * 1024, 4);
        // Odd builds have x in a.dat and y in b.dat, even builds the reverse, so both contents are
        // on the server from build 1 on.
        writeFile(resources / "a.dat", build % 2 ? x : y);
        writeFile(resources / "b.dat", build % 2 ? y : x);
    }

    fs::path server() const { return dir / "server"; }
    Manifest live() const { return Manifest::fromJSON(readFile(server() / ServerLayout::latest)); }
    Manifest recorded(std::int64_t build) const {
        return Manifest::fromJSON(readFile(server() / ServerLayout::historyManifest(build)));
    }
    // A patch is stored as it is, with no ".z" form, hence false.
    fs::path object(const Manifest::Patch& patch) const {
        return server() / ServerLayout::object(patch.sha256, false);
    }
    std::vector<std::string> problems() const {
        Verifier::Options options{server().string()};
        options.all = true;
        return Verifier::verify(options).problems;
    }
};

std::string sha(const std::string& content) {
    return Sha256::hex(content);
}

std::vector<Manifest::Patch> patchesOf(const Manifest& manifest) {
    return manifest.patches.value_or(std::vector<Manifest::Patch>{});
}

} // namespace

TEST(PublishPatches, AChangedFileGetsAPatchThatMakesItFromTheEarlierFileAndNothingElseDoes) {
    Builds builds(2);
    const Manifest live = builds.live();
    const std::vector<Manifest::Patch> patches = patchesOf(live);
    ASSERT_EQ(patches.size(), 1u);
    const Manifest::Patch& patch = patches.front();
    EXPECT_EQ(patch.target, sha(builds.big[2]));
    EXPECT_EQ(patch.base, sha(builds.big[1]));
    EXPECT_EQ(patch.sha256, sha(readFile(builds.object(patch))));
    EXPECT_EQ(patch.size, std::int64_t(fs::file_size(builds.object(patch))));
    EXPECT_FALSE(fs::exists(builds.server() / ServerLayout::object(patch.sha256, true)));

    // As the launcher applies it, to the file of build 1.
    writeFile(builds.dir / "big.1", builds.big[1]);
    // The result goes to a file of its own, and reading that back shows that the patch yields
    // build 2's content byte for byte.
    PatchApply::apply(builds.dir / "big.1", std::int64_t(builds.big[1].size()), builds.object(patch),
                      builds.dir / "big.2", std::int64_t(builds.big[2].size()), patch.target);
    EXPECT_EQ(readFile(builds.dir / "big.2"), builds.big[2]);

    // The other changes make no patch, each for its own reason.
    struct Case {
        const char* path;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"Contents/Resources/noise.bin", "its patch is no smaller than its object"},
        {"Contents/Resources/emptied.txt", "an empty file is made of nothing"},
        {"Contents/Resources/filled.txt", "its earlier file is empty"},
        {"Contents/Resources/a.dat", "its content is build 1's b.dat"},
        {"Contents/Resources/b.dat", "its content is build 1's a.dat"},
        {"Contents/Resources/world.pak", "unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + ": " + c.why);
        // A patch doesn't name the path it is for, so the file is looked up first and its digest
        // is then compared with each patch's target.
        const auto file = std::find_if(live.files.begin(), live.files.end(),
                                       [&](const Manifest::File& f) { return f.path == c.path; });
        ASSERT_NE(file, live.files.end());
        EXPECT_TRUE(std::none_of(patches.begin(), patches.end(),
                                 [&](const Manifest::Patch& p) { return p.target == file->sha256; }));
    }

    // What players on build 1 fetch: the patch instead of big.bin's changed chunks.
    const ReleaseReport report = ReleaseReport::of(builds.server());
    ASSERT_EQ(report.updates.size(), 1u);
    const ReleaseReport::Row& row = report.updates.front();
    // Asks for a saving of more than 100 KiB, so a patch that gained only a few bytes wouldn't
    // pass.
    EXPECT_LT(row.patchedBytes + 100 * 1024, row.bytes);
    // One patch stands in for the several chunks that the scattered edits touch.
    EXPECT_LT(row.patchedObjects, row.objects);
    EXPECT_EQ(report.install.bytes, live.download) << "a first install fetches no patch";
    EXPECT_NE(report.text().find("  from build 1 "), std::string::npos);
    EXPECT_NE(report.text().find("; with patches "), std::string::npos) << report.text();
    EXPECT_EQ(builds.problems(), std::vector<std::string>{});
}

TEST(PublishPatches, PatchesComeFromTheLiveBuildAndTheBuildsBeforeItThatTheTreeStillHas) {
    Builds builds(3);
    // Writes build 4's files and notes its big.bin, but releases nothing; every row below
    // publishes it into a copy of its own.
    builds.bundleOf(4);
    struct Case {
        const char* name;
        std::string options; // of the command line
        bool pruneFirst;     // prune --keep 0 first: builds 1 and 2 leave the tree
        std::set<std::int64_t> bases;
    };
    const std::vector<Case> cases = {
        {"by default, the live build and two before it", "", false, {1, 2, 3}},
        {"--patch-from-builds 1: the live build's", "--patch-from-builds 1", false, {3}},
        {"--patch-from-builds 2", "--patch-from-builds 2", false, {2, 3}},
        {"--no-patches", "--no-patches", false, {}},
        {"bases pruned", "--patch-from-builds 3", true, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir copy;
        // A fresh copy gives each row a server with the same three builds, untouched by the
        // release or prune of another row.
        fs::copy(builds.server(), copy / "server", fs::copy_options::recursive);
        // Only live build 3 is left after this, so asking for three builds back still finds a
        // single base.
        if (c.pruneFirst)
            Pruner::prune({copy / "server", 0});
        const CommandResult release =
            run(quoted(ZIRN_PUBLISH) + " release --key " + quoted(releaseKey()) + " --app " +
                quoted(builds.dir / "ZIRN.app") + " --build 4 --out " + quoted(copy / "server") +
                " --min-chunk 4K --avg-chunk 16K --max-chunk 64K " + c.options);
        ASSERT_EQ(release.status, 0) << release.output;
        const Manifest live = Manifest::fromJSON(readFile(copy / "server" / ServerLayout::latest));
        std::set<std::int64_t> bases;
        for (const Manifest::Patch& patch : patchesOf(live)) {
            EXPECT_EQ(patch.target, sha(builds.big[4]));
            // Turns a base digest back into a build number by hashing the contents kept for each
            // build. They all differ, so at most one matches.
            for (const auto& [build, content] : builds.big)
                if (patch.base == sha(content))
                    bases.insert(build);
        }
        EXPECT_EQ(bases, c.bases);
        EXPECT_EQ(live.patches.has_value(), !c.bases.empty()) << "no empty list";
        EXPECT_EQ(release.output.find("with patches") != std::string::npos, !c.bases.empty())
            << release.output;
    }
}

TEST(PublishPatches, VerifyFindsADamagedPatchAndRepairMakesItAgain) {
    Builds builds(2);
    // at throws when there is no patch, which fails the test instead of reading past an empty
    // list.
    const Manifest::Patch patch = patchesOf(builds.live()).at(0);
    const std::string bytes = readFile(builds.object(patch));
    Publisher::Options repair = releaseOptions(builds.dir.path(), 2);
    repair.repair = true;

    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const std::vector<Case> cases = {
        {"missing", [&] { fs::remove(builds.object(patch)); }},
        {"a byte changed",
         [&] {
             std::string changed = bytes;
             changed[changed.size() / 2] ^= 1;
             writeFile(builds.object(patch), changed);
         }},
        {"cut short", [&] { writeFile(builds.object(patch), bytes.substr(0, bytes.size() - 1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        const std::vector<std::string> problems = builds.problems();
        // Stops the test unless there is exactly one problem, since the lines below read the
        // first.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_TRUE(problems[0].starts_with(ServerLayout::object(patch.sha256, false) + ": ")) << problems[0];
        // The object's name alone says little, so the message must also name the file the patch is
        // for.
        EXPECT_NE(problems[0].find("Contents/Resources/big.bin"), std::string::npos) << problems[0];

        const Publisher::Result repaired = Publisher::repair(repair);
        EXPECT_EQ(repaired.objectsWritten, 1);
        EXPECT_EQ(repaired.patchesNotRemade, 0);
        // The remade patch must equal the first one byte for byte, because the manifest lists it
        // by its digest and size.
        EXPECT_EQ(readFile(builds.object(patch)), bytes);
        EXPECT_EQ(builds.problems(), std::vector<std::string>{});
    }

    // Its earlier file gone from the tree: the repair says so and goes on; the rest is repaired.
    ServerTree::removeHistory(builds.server(), {1});
    fs::remove(builds.object(patch));
    const Manifest live = builds.live();
    const auto credits = std::find_if(live.files.begin(), live.files.end(), [](const Manifest::File& f) {
        return f.path == "Contents/Resources/credits.txt";
    });
    // A file without chunks is a single object, so removing it adds exactly one to the counts
    // below.
    ASSERT_TRUE(credits != live.files.end() && !credits->chunks);
    const fs::path piece = builds.server() / ServerLayout::object(credits->sha256, credits->deflate);
    ASSERT_TRUE(fs::remove(piece));
    const Publisher::Result repaired = Publisher::repair(repair);
    // The patch and the file's object are counted apart: the patch shows up only as not remade,
    // while the object is both missing and written. The failure with the patch must not keep the
    // object from being restored.
    EXPECT_EQ(repaired.patchesNotRemade, 1);
    EXPECT_EQ(repaired.objectsWritten, 1);
    EXPECT_EQ(repaired.objectsMissing, 1);
    EXPECT_TRUE(fs::exists(piece));
    EXPECT_FALSE(fs::exists(builds.object(patch)));
}

TEST(PublishPatches, PruneKeepsWhatKeptBuildsListAndARollbackKeepsItsPatches) {
    Builds builds(3);
    const std::vector<Manifest::Patch> second = patchesOf(builds.recorded(2));
    const std::vector<Manifest::Patch> third = patchesOf(builds.recorded(3));
    ASSERT_EQ(second.size(), 1u);
    // The counts follow from the builds available at each release: build 2 had one earlier version
    // of big.bin to start from, build 3 had two.
    ASSERT_EQ(third.size(), 2u); // from build 2's big.bin and from build 1's

    Rollback::Options back;
    back.server = builds.server();
    back.key = releaseKey();
    back.to = 2;
    const Rollback::Result rolledBack = Rollback::rollback(back);
    // A rollback takes over the patch list of the build it returns to and makes none from the
    // build it leaves.
    EXPECT_EQ(patchesOf(rolledBack.manifest), second);
    EXPECT_EQ(patchesOf(builds.live()), second);
    EXPECT_EQ(builds.problems(), std::vector<std::string>{});

    // Builds 4 (live) and 3 kept: every patch either lists stays.
    Pruner::prune({builds.server(), 1});
    // Both of build 3's patches must survive, although the build that one of them starts from is
    // no longer kept: what counts is that a kept manifest lists them.
    for (const Manifest::Patch& patch : third)
        EXPECT_TRUE(fs::exists(builds.object(patch)));
    EXPECT_TRUE(fs::exists(builds.object(second.front())));
    // Build 4 alone: build 3's patches go, build 4's stay though its bases' builds are gone. A
    // patch holds no byte of its base, so build 3's patch from build 2 (each edit one higher)
    // may be the very object of build 2's from build 1.
    Pruner::prune({builds.server(), 0});
    // The expected result is worked out from the digests, so the check holds whether or not the
    // two builds share a patch object.
    for (const Manifest::Patch& patch : third)
        EXPECT_EQ(fs::exists(builds.object(patch)), patch.sha256 == second.front().sha256);
    EXPECT_TRUE(fs::exists(builds.object(second.front())));
    // With only the live build left, its manifest must still be complete, including the patch
    // whose base belongs to a build that is gone.
    EXPECT_EQ(builds.problems(), std::vector<std::string>{});
}
