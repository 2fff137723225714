// Staged rollouts: a release to a share of players that the live manifest announces, the rollout
// command that widens, narrows, halts and completes it, and how release, refresh, prune, verify,
// report and rollback treat it.
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "PublishFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "manifest/Manifest.h"
#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "manifest/Sha256.h"
#include "tools/publish/Pruner.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/Refresh.h"
#include "tools/publish/ReleaseKey.h"
#include "tools/publish/ReleaseReport.h"
#include "tools/publish/Rollback.h"
#include "tools/publish/Rollout.h"
#include "tools/publish/ServerTree.h"
#include "tools/publish/Verifier.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

const std::string latest(ServerLayout::latest);

// Builds 1 and 2 published live, then build 3 rolled out to 10 % of players.
class RolledOut {
public:
    // Two ordinary releases come first, so the rollout has a live build with a history behind it.
    // The order of the steps matters to every test: `live` is the baseline without an
    // announcement, and `result` comes from the staged release of build 3 at 10 percent.
    RolledOut() {
        makeBundle(dir / "ZIRN.app");
        for (int build = 1; build <= 2; ++build) {
            contentOf(dir.path(), build);
            Publisher::release(releaseOptions(dir.path(), build));
        }
        // Has to be read between the two kinds of release: the rollout rewrites latest.json with
        // its announcement, and expectAnnounced compares against the bytes from before it.
        live = readFile(server() / latest);
        result = Publisher::release(options(3, 10));
    }

    fs::path server() const { return dir / "server"; }

    // A release of `build`'s content, to `percent` of players first when given.
    Publisher::Options options(int build, std::optional<std::int64_t> percent = std::nullopt) const {
        // Although the method is const, it changes the content on disk that the next release
        // packs. Call it right before the release it is meant for; options prepared in advance for
        // two builds would share whichever content was set last.
        contentOf(dir.path(), build);
        Publisher::Options o = releaseOptions(dir.path(), build);
        // Passed on unchecked, so 0 and 100 reach the publisher's own range check. Without a value
        // the release goes to every player.
        o.rolloutPercent = percent;
        return o;
    }

    // Here an empty `percent` means halt, not "every player" as it does in options(); completing
    // the rollout takes an explicit 100.
    Rollout::Options rollout(std::optional<std::int64_t> percent) const {
        return {server(), releaseKey(), percent, std::nullopt, {}};
    }

    // Returns the raw bytes rather than a parsed manifest, because digests and signatures cover
    // the exact bytes: one added space already counts as a change.
    std::string recorded(std::int64_t build) const {
        return readFile(server() / ServerLayout::historyManifest(build));
    }

    TempDir dir;
    std::string live; // build 2's manifest before the rollout
    Publisher::Result result;
};

// The live manifest announces `build` to `percent` of players, with the digest of its manifest as
// the history holds it; the rest is build 2's manifest as it was.
void expectAnnounced(const RolledOut& r, std::int64_t build, std::int64_t percent) {
    Manifest live = signedManifest(r.server(), latest);
    EXPECT_EQ(live.rolloutBuild, build);
    EXPECT_EQ(live.rolloutPercent, percent);
    EXPECT_EQ(live.rolloutManifest, ServerLayout::historyManifest(build));
    // The announcement pins build 3's manifest by digest, so it is recomputed here from the
    // history file instead of being compared with a value the publisher returned.
    EXPECT_EQ(live.rolloutSha256, Sha256::hex(r.recorded(build)));
    // Strips the announcement from this local copy only. It has to come after the four checks
    // above, which read the fields it clears; what remains must equal build 2's manifest from
    // before the rollout.
    Rollout::end(live);
    EXPECT_EQ(live, Manifest::fromJSON(r.live)) << "build 2's manifest, its files and notes";
    // Each change to the rollout rewrites the live manifest, so the history copy of the live build
    // has to be rewritten with it. The announced build's copy, in contrast, has to stay untouched
    // or its digest would no longer match.
    EXPECT_EQ(r.recorded(2), readFile(r.server() / latest)) << "the history holds the live manifest";
    EXPECT_EQ(gunzip(readFile(r.server() / ServerLayout::latestGzip)), readFile(r.server() / latest));
}

// Without `all`, verify covers the live build and the one being rolled out; with it, the objects
// of the other builds in the history are checked too.
std::vector<std::string> problems(const fs::path& server, bool all = false) {
    return Verifier::verify({server.string(), TestKeys::publicKey(), all}).problems;
}

} // namespace

TEST(PublishRollout, AReleaseToSomePlayersKeepsTheLiveBuildAndAnnouncesTheNewOne) {
    RolledOut r;
    EXPECT_EQ(r.result.manifest.build, 3);
    EXPECT_EQ(r.result.stillLive, 2);
    expectAnnounced(r, 3, 10);
    const Manifest three = Manifest::verified(
        r.recorded(3), readFile(r.server() / ServerLayout::historySignature(3)), TestKeys::publicKey());
    EXPECT_EQ(three, r.result.manifest);
    // Only the live manifest carries the announcement. Build 3's own manifest says nothing of its
    // share, so the share can change without altering the bytes that the digest and signature
    // cover.
    EXPECT_FALSE(three.rolloutBuild);
    EXPECT_EQ(readFile(r.server() / ServerLayout::historyKey(3)), TestKeys::publicKey() + "\n");
    // The list holds build 3 even though most players aren't offered it and latest.json still
    // describes build 2.
    EXPECT_EQ(readFile(r.server() / ServerLayout::buildList), "1\n2\n3\n");
    EXPECT_EQ(problems(r.server()), std::vector<std::string>{});

    const std::string report = ReleaseReport::of(r.server()).text();
    EXPECT_NE(report.find(
                  "  Build 2 to the other players (live)\n  Build 3 to 10 % of players (a staged rollout)\n"),
              std::string::npos)
        << report;

    // Prune keeps the rollout's build, which players have, and everything it names.
    const Pruner::Outcome pruned = Pruner::prune({r.server(), 0});
    // Build 3 is above the live build, yet it must be recognised as the rollout's and not land in
    // `unfinished`. Of builds 1, 2 and 3 only build 1 goes.
    EXPECT_EQ(pruned.rollout, 3);
    EXPECT_EQ(pruned.unfinished, std::vector<std::int64_t>{});
    EXPECT_EQ(pruned.removed, std::vector<std::int64_t>{1});
    EXPECT_EQ(ServerTree::historyOnDisk(r.server()), (std::vector<std::int64_t>{2, 3}));
    // Checking with `all` after the prune shows that no object still named by build 2 or 3 went
    // away together with build 1.
    EXPECT_EQ(problems(r.server(), true), std::vector<std::string>{});
}

// Drives the rollout through its whole life on one tree, so each step starts from the state the
// previous one left behind.
TEST(PublishRollout, TheRolloutCommandWidensNarrowsHaltsResumesAndCompletes) {
    RolledOut r;
    const std::string three = r.recorded(3);
    // The order is the test: up to 50, down to 5, a halt (the empty value), then 20 to resume from
    // the halt. The first element spells out its type because the bare braces after it give the
    // compiler nothing to deduce one from.
    for (const std::optional<std::int64_t> percent : {std::optional<std::int64_t>(50), {5}, {}, {20}}) {
        SCOPED_TRACE(percent.value_or(0));
        const Rollout::Result result = Rollout::rollout(r.rollout(percent));
        EXPECT_EQ(result.build, 3);
        // A halt is recorded as 0 percent, with the build, path and digest still announced. That
        // is why a later percentage can pick the rollout up again without naming the build.
        expectAnnounced(r, 3, percent.value_or(0));
        EXPECT_EQ(r.recorded(3), three) << "the announced manifest never changes";
    }
    // Halts once more, since the loop ended at 20 percent. The report has wording of its own for
    // this state, and verify must accept an announcement with a share of 0.
    Rollout::rollout(r.rollout(std::nullopt));
    EXPECT_NE(ReleaseReport::of(r.server())
                  .text()
                  .find("  Build 2 to every player (live)\n  Build 3: its staged rollout is halted, no new "
                        "player takes it\n"),
              std::string::npos);
    EXPECT_EQ(problems(r.server()), std::vector<std::string>{});

    // At 100 % build 3 is the live build, as the history records it, announcing nothing.
    const CommandResult done = run(quoted(ZIRN_PUBLISH) + " rollout " + quoted(r.server()) + " --key " +
                                   quoted(releaseKey()) + " --percent 100");
    ASSERT_EQ(done.status, 0) << done.output;
    EXPECT_EQ(done.output, "Build 3 of ZIRN.app is live in " + (r.server() / "mac").string() +
                               " for every player, replacing build 2; the staged rollout is complete.\n");
    const Manifest live = signedManifest(r.server(), latest);
    // `three` was saved before the first change of share, so this shows that completing publishes
    // the very manifest that was announced from the start.
    EXPECT_EQ(live, Manifest::fromJSON(three));
    EXPECT_EQ(r.recorded(3), readFile(r.server() / latest));
    EXPECT_EQ(problems(r.server(), true), std::vector<std::string>{});
}

TEST(PublishRollout, RefusesWhatItCantDoAndWritesNothing) {
    struct Case {
        const char* name;
        // Runs before the refusal is watched for, so what it changes belongs to the starting state
        // and doesn't count as something the refused call wrote.
        std::function<void(RolledOut&)> prepare;
        std::function<void(RolledOut&)> work;
        std::string text;
    };
    const auto nothing = [](RolledOut&) {};
    // Leaves build 3 live with nothing announced, the state needed for the cases without a rollout
    // and for reusing the live build's number.
    const auto complete = [](RolledOut& r) { Rollout::rollout(r.rollout(100)); };
    // The limits differ: the rollout command takes 1 to 100, where 100 completes it, while a
    // release takes 1 to 99. The numbers tried lie just outside each range. A new build must also
    // be above both the live build and the announced one: with 2 live and 3 rolling out, reusing 2
    // is answered with "4 or higher", not 3.
    const std::vector<Case> cases = {
        {"rollout --percent 0", nothing, [](RolledOut& r) { Rollout::rollout(r.rollout(0)); },
         "--percent takes a share of players from 1 to 100, not 0"},
        {"rollout --percent 101", nothing, [](RolledOut& r) { Rollout::rollout(r.rollout(101)); }, "not 101"},
        {"rollout without a rollout", complete, [](RolledOut& r) { Rollout::rollout(r.rollout(50)); },
         "mac/latest.json announces no staged rollout (the live build 3 goes to every player)"},
        {"rollout with another key", [](RolledOut& r) { ReleaseKey::generate(r.dir / "other.pem"); },
         [](RolledOut& r) {
             // Everything but the key is valid, so the refusal can only come from the signature
             // check on the live manifest. The key file lies beside the server directory, outside
             // the tree being compared.
             Rollout::Options o = r.rollout(50);
             o.key = r.dir / "other.pem";
             Rollout::rollout(o);
         },
         "The live manifest isn't signed with"},
        {"rollout to all of a changed manifest",
         [](RolledOut& r) { writeFile(r.server() / ServerLayout::historyManifest(3), r.recorded(3) + " "); },
         [](RolledOut& r) { Rollout::rollout(r.rollout(100)); },
         "3.json doesn't verify against its signature"},
        {"release --rollout 0", nothing, [](RolledOut& r) { Publisher::release(r.options(4, 0)); },
         "--rollout takes a share of players from 1 to 99 (%), not 0"},
        {"release --rollout 100", nothing, [](RolledOut& r) { Publisher::release(r.options(4, 100)); },
         "not 100"},
        {"release --rollout of the live build's number", complete,
         [](RolledOut& r) { Publisher::release(r.options(3, 10)); },
         "A staged rollout offers a build above the live build 3; publish this one as build 4 or higher."},
        {"release at the rollout's build", nothing, [](RolledOut& r) { Publisher::release(r.options(3)); },
         "Build 3 is being rolled out (to 10 % of players; mac/latest.json announces it)"},
        {"release of the live build's number", nothing,
         [](RolledOut& r) { Publisher::release(r.options(2)); }, "publish this one as build 4 or higher"},
        {"release --rollout at the rollout's build", nothing,
         [](RolledOut& r) { Publisher::release(r.options(3, 20)); }, "Build 3 is being rolled out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a tree of its own, because `prepare` may complete the rollout or damage a
        // manifest.
        RolledOut r;
        c.prepare(r);
        expectRefused(r.server(), c.text, [&] { c.work(r); });
    }

    RolledOut r;
    const std::string tool =
        quoted(ZIRN_PUBLISH) + " rollout " + quoted(r.server()) + " --key " + quoted(releaseKey());
    // Giving neither option and giving both are the same usage error: exactly one of them has to
    // be present.
    for (const std::string& arguments : {std::string(), std::string(" --halt --percent 10")}) {
        const CommandResult usage = run(tool + arguments);
        EXPECT_EQ(usage.status, 2) << usage.output;
        EXPECT_TRUE(
            usage.output.starts_with("zirn-publish: rollout needs --key and either --percent P or --halt.\n"))
            << usage.output;
    }
    const CommandResult refused = run(tool + " --percent 0");
    EXPECT_EQ(refused.status, 2) << refused.output;
}

TEST(PublishRollout, AReleaseAboveTheRolloutsBuildEndsIt) {
    RolledOut r;
    // A refresh signs the live manifest anew, so it must carry the announcement over; otherwise
    // the rollout would end as a side effect. Build 3's manifest isn't touched, so the announced
    // digest still matches.
    Refresh::refresh({r.server(), releaseKey(), 20});
    const Manifest refreshed = signedManifest(r.server(), latest);
    EXPECT_TRUE(refreshed.expires);
    EXPECT_EQ(refreshed.rolloutPercent, 10) << "a refresh keeps the announcement";
    EXPECT_EQ(refreshed.rolloutSha256, Sha256::hex(r.recorded(3)));
    EXPECT_EQ(problems(r.server()), std::vector<std::string>{});

    // No percentage is given, so build 4 goes to every player, and the announcement of the older
    // build 3 has to go with it.
    const Publisher::Result result = Publisher::release(r.options(4));
    EXPECT_EQ(result.rolloutEnded, 3);
    const Manifest live = signedManifest(r.server(), latest);
    EXPECT_EQ(live.build, 4);
    // Joined with "or", so a single leftover field is enough to fail.
    EXPECT_FALSE(live.rolloutBuild || live.rolloutPercent || live.rolloutManifest || live.rolloutSha256);
    EXPECT_EQ(ServerTree::historyOnDisk(r.server()), (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(problems(r.server(), true), std::vector<std::string>{});

    // A rollout that replaces another leaves the earlier one's build, which players have, in the
    // history when the next release goes live.
    Publisher::release(r.options(5, 20));
    // Build 6 replaces the announcement of build 5 while that is still at 20 percent. The release
    // of 7 then reports only 6 as ended, since just one rollout is announced at a time.
    EXPECT_EQ(Publisher::release(r.options(6, 20)).manifest.build, 6);
    EXPECT_EQ(Publisher::release(r.options(7)).rolloutEnded, 6);
    EXPECT_EQ(ServerTree::historyOnDisk(r.server()), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(PublishRollout, VerifyFindsADamagedRolloutBuild) {
    struct Case {
        const char* name;
        std::function<void(RolledOut&)> damage;
        std::string problem; // how the one problem line starts
    };
    const std::vector<Case> cases = {
        {"its manifest changed",
         [](RolledOut& r) { writeFile(r.server() / ServerLayout::historyManifest(3), r.recorded(3) + " "); },
         "mac/builds/3.json: its bytes hash to "},
        {"its manifest gone", [](RolledOut& r) { fs::remove(r.server() / ServerLayout::historyManifest(3)); },
         "mac/builds/3.json: missing; launchers can't take build 3"},
        {"an object of its own gone",
         [](RolledOut& r) {
             // Looks for an object that build 3 names and build 2 doesn't. Removing a shared one
             // would damage the live build as well.
             const auto live = ManifestObjects::byName(Manifest::fromJSON(r.recorded(2)));
             for (const auto& [name, object] : ManifestObjects::byName(Manifest::fromJSON(r.recorded(3))))
                 if (!live.contains(name)) {
                     // Stops after the first such object, because the test expects exactly one
                     // problem line.
                     fs::remove(r.server() / name);
                     return;
                 }
         },
         ": missing (the rollout's build 3, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RolledOut r;
        c.damage(r);
        // Called without `all`: the rollout's build is checked by default, as players are already
        // being sent to it.
        const std::vector<std::string> found = problems(r.server());
        ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
        // Searched for anywhere in the line, since the expected text of the object case begins
        // after the object's name, which isn't known when the table is written.
        EXPECT_NE(found[0].find(c.problem), std::string::npos) << found[0];
    }
}

TEST(PublishRollout, ARollbackAfterAHaltRollsTheLiveBuildsContentOutAboveIt) {
    RolledOut r;
    Rollout::rollout(r.rollout(std::nullopt));
    Rollback::Options o;
    o.server = r.server();
    o.key = releaseKey();
    o.to = 2;
    // Above the live build 2, but equal to the build being rolled out. The halt doesn't free the
    // number, so 3 is still refused.
    o.build = 3;
    expectRefused(r.server(), "Build 3 isn't newer than the build 3 the live manifest rolls out",
                  [&] { Rollback::rollback(o); });

    // With no number given, the rollback picks one itself: 4, one above the rolled-out build 3,
    // rather than 3, one above the live build 2.
    o.build.reset();
    const Rollback::Result result = Rollback::rollback(o);
    EXPECT_EQ(result.rolloutEnded, 3);
    const Manifest live = signedManifest(r.server(), latest);
    EXPECT_EQ(live.build, 4);
    // Compares the files alone, since the build number has to differ from build 2's.
    EXPECT_EQ(live.files, Manifest::fromJSON(r.live).files) << "build 2's content";
    EXPECT_FALSE(live.rolloutBuild || live.rolloutPercent || live.rolloutManifest || live.rolloutSha256);
    EXPECT_EQ(problems(r.server(), true), std::vector<std::string>{});
}
