/*
 * Runs releases of a small app bundle into a temporary directory and checks the per-build history
 * kept beside the live manifest, and what reporting, verifying and pruning make of it. Each test
 * builds its own tree: the bundle is released as build 1, then edited in place before each later
 * release, so the edits add up. The report's counting rules are first checked on hand-made
 * manifests, without files, and then on a real series of releases. The last test deletes the
 * history after releasing, to check what the tools do with the live manifest alone.
 */
#include <gtest/gtest.h>

#include "PublishFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "manifest/Manifest.h"
#include "tools/publish/Pruner.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/ReleaseReport.h"
#include "tools/publish/Verifier.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

// A new build: world.pak changes in one place, and a whole file is added.
void change(const TempDir& dir, int build) {
    const fs::path pak = dir / "ZIRN.app/Contents/Resources/world.pak";
    std::string content = readFile(pak);
    // The insertion point moves with the build number, from 1/9 to 7/9 of the file and so strictly
    // inside it: build 2 inserts at 3/9, build 7 at 1/9. Bytes after it shift but keep their
    // values.
    content.insert(content.size() * std::size_t(build % 7 + 1) / 9, "build " + std::to_string(build));
    writeFile(pak, content);
    // Seeding with the build number gives each level file its own content, the same on every run.
    // Earlier level files stay in the bundle.
    writeFile(dir / ("ZIRN.app/Contents/Resources/level" + std::to_string(build) + ".dat"),
              randomBytes(20000, std::uint64_t(build)));
}

Manifest piece(const std::string& path, const std::string& sha256, std::vector<Manifest::Piece> chunks = {},
               std::int64_t packed = 100) {
    Manifest m;
    // `packed` fills both size fields, so a case sets what the file costs with a single number.
    Manifest::File f{path, packed, sha256, false, packed, false, std::nullopt};
    if (!chunks.empty())
        f.chunks = chunks;
    m.files.push_back(f);
    return m;
}

// Keeps the order, `second` after `first`; the cases where a later entry wins depend on it.
Manifest joined(Manifest first, const Manifest& second) {
    first.files.insert(first.files.end(), second.files.begin(), second.files.end());
    return first;
}

} // namespace

TEST(PublishHistory, EveryReleaseKeepsItsSignedManifestUnchanged) {
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    std::map<int, std::string> live;
    for (int build = 1; build <= 3; ++build) {
        if (build > 1)
            change(dir, build);
        Publisher::release(releaseOptions(dir.path(), build));
        // Read right after the release, since the next one replaces latest.json.
        live[build] = readFile(dir / "server/mac/latest.json");
    }
    for (const auto& [build, json] : live) {
        SCOPED_TRACE(build);
        const fs::path base = dir / ("server/mac/builds/" + std::to_string(build));
        EXPECT_EQ(readFile(base.string() + ".json"), json) << "as it went live, never rewritten";
        EXPECT_EQ(
            Manifest::verified(json, readFile(base.string() + ".json.sig"), TestKeys::publicKey()).build,
            build);
        EXPECT_EQ(readFile(base.string() + ".key"), TestKeys::publicKey() + "\n");
    }
    EXPECT_EQ(readFile(dir / "server/mac/builds/builds.txt"), "1\n2\n3\n");

    // A release killed after writing its history but before going live leaves build 4 behind; a
    // new release of build 4 with other content replaces it, as no launcher ever saw it.
    writeFile(dir / "server/mac/builds/4.json", "{\"left\": \"behind\"}");
    // Build 6 lies above the build released next, so that release can't simply overwrite it and
    // has to remove it.
    writeFile(dir / "server/mac/builds/6.json", "{\"left\": \"behind\"}");
    const Verifier::Outcome checked = Verifier::verify({(dir / "server").string(), std::nullopt, true});
    EXPECT_EQ(checked.problems, std::vector<std::string>{});
    // Leftovers are reported as notes, not as problems.
    EXPECT_EQ(checked.notes.size(), 2u) << "builds 4 and 6 never went live";
    change(dir, 4);
    Publisher::release(releaseOptions(dir.path(), 4));
    EXPECT_EQ(readFile(dir / "server/mac/builds/4.json"), readFile(dir / "server/mac/latest.json"));
    EXPECT_FALSE(fs::exists(dir / "server/mac/builds/6.json")) << "it would pass for a build players had";
    EXPECT_EQ(readFile(dir / "server/mac/builds/builds.txt"), "1\n2\n3\n4\n");
}

TEST(PublishHistory, ReportCountsWhatALauncherFetches) {
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
    struct Case {
        const char* name;
        Manifest installed, next;
        std::int64_t objects, bytes;
    };
    // The last two numbers are the objects and bytes expected. In the digest named twice, `a`
    // costs 50 as a whole file and then 40 as a chunk; it counts once, at 40, and with `c` at 10
    // that makes 2 objects and 50 bytes.
    const std::vector<Case> cases = {
        {"unchanged file", piece("x", a), piece("x", a), 0, 0},
        {"whole file moved is fetched again", piece("x", a), piece("y", a, {}, 70), 1, 70},
        {"chunk found in another file", piece("x", a, {{b, 10, false, 10}, {c, 10, true, 4}}),
         piece("y", d, {{c, 10, true, 4}, {b, 10, false, 10}, {a, 10, true, 3}}), 1, 3},
        {"whole file's content as a chunk is fetched", piece("x", a),
         piece("x", b, {{a, 10, false, 10}, {a, 10, false, 10}}), 1, 10},
        // The launcher fetches an object named twice as its last naming describes it.
        {"digest named twice counts as named last", Manifest{},
         joined(piece("x", a, {}, 50), piece("y", b, {{c, 10, false, 10}, {a, 50, true, 40}})), 2, 50},
        // Of two entries for one path, the launcher takes the later one for what is installed.
        {"path recorded twice is what its later entry says", joined(piece("x", a), piece("x", b)),
         piece("x", a), 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReleaseReport::Row row = ReleaseReport::between(c.installed, c.next);
        EXPECT_EQ(row.objects, c.objects);
        EXPECT_EQ(row.bytes, c.bytes);
    }

    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    // Seven builds leave six earlier ones to update from, one more than the rows from 6 down to 2,
    // so the limit on rows takes effect.
    for (int build = 1; build <= 7; ++build) {
        if (build > 1)
            change(dir, build);
        Publisher::release(releaseOptions(dir.path(), build));
    }
    const ReleaseReport report = ReleaseReport::of(dir / "server");
    EXPECT_EQ(report.build, 7);
    // Stops the test here if the count is wrong, as front() and back() need a list that isn't
    // empty.
    ASSERT_EQ(report.updates.size(), ReleaseReport::rows);
    EXPECT_EQ(report.updates.front().from, 6);
    EXPECT_EQ(report.updates.back().from, 2);
    const Manifest live = Manifest::fromJSON(readFile(dir / "server/mac/latest.json"));
    EXPECT_EQ(report.install.bytes, live.download);
    // Strictly more at each step: a build one older lacks at least one more level file.
    for (std::size_t i = 1; i < report.updates.size(); ++i)
        EXPECT_GT(report.updates[i].objects, report.updates[i - 1].objects) << "older builds miss more";
    const std::string text = report.text();
    EXPECT_NE(text.find("  from build 6 "), std::string::npos) << text;
    EXPECT_NE(text.find("  first install "), std::string::npos) << text;

    const CommandResult command = run(quoted(ZIRN_PUBLISH) + " report " + quoted(dir / "server"));
    EXPECT_EQ(command.status, 0);
    // The command must print exactly the text the library returns, with nothing added.
    EXPECT_EQ(command.output, text);
    const CommandResult empty = run(quoted(ZIRN_PUBLISH) + " report " + quoted(dir / "nothing"));
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.output.find("has no mac/latest.json"), std::string::npos) << empty.output;
}

TEST(PublishHistory, ATreeWithoutHistoryWorksFromItsLiveManifest) {
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    Publisher::release(releaseOptions(dir.path(), 1));
    change(dir, 2);
    Publisher::release(releaseOptions(dir.path(), 2));
    // Takes the recorded public keys away along with the old manifests.
    fs::remove_all(dir / "server/mac/builds"); // as published before history was kept

    const ReleaseReport report = ReleaseReport::of(dir / "server");
    EXPECT_FALSE(report.history);
    EXPECT_NE(report.text().find("keeps no history"), std::string::npos);

    Verifier::Outcome checked = Verifier::verify({(dir / "server").string(), TestKeys::publicKey(), true});
    EXPECT_EQ(checked.problems, std::vector<std::string>{});
    ASSERT_EQ(checked.notes.size(), 1u);
    EXPECT_NE(checked.notes[0].find("keeps no history"), std::string::npos);
    // The first test could verify without giving a key while the history was there; here the same
    // omission is a problem.
    checked = Verifier::verify({(dir / "server").string()});
    ASSERT_EQ(checked.problems.size(), 1u) << "no key to check the signature with";
    EXPECT_NE(checked.problems[0].find("give --public-key"), std::string::npos) << checked.problems[0];

    const Pruner::Outcome pruned = Pruner::prune({dir / "server", 3});
    EXPECT_FALSE(pruned.history);
    EXPECT_GT(pruned.objectsRemoved, 0) << "build 1's changed chunks";
    // Verifying again after pruning shows that nothing the live build needs was removed.
    EXPECT_EQ(Verifier::verify({(dir / "server").string(), TestKeys::publicKey()}).problems,
              std::vector<std::string>{});
}
