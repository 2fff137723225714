// Builds published to a channel beside the live one: what a release to a channel writes and
// refuses, and how refresh, prune, verify, report, rollback and keys treat a channel's build.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "PublishFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "manifest/Manifest.h"
#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "manifest/UtcTime.h"
#include "tools/publish/KeyRotation.h"
#include "tools/publish/Pruner.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/Refresh.h"
#include "tools/publish/ReleaseKey.h"
#include "tools/publish/ReleaseReport.h"
#include "tools/publish/Rollback.h"
#include "tools/publish/ServerTree.h"
#include "tools/publish/Verifier.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

// The path of the beta channel's manifest within the server. Its signature and gzip copy have this
// path plus ".sig" and ".gz", so one starts_with(beta) covers all three.
const std::string beta = ServerLayout::channelLatest("beta");

// Builds 1 and 2 published live, each with content of its own.
class Channels {
public:
    // The bundle is made once and its content rewritten before each release, so the order inside
    // the loop matters: a release that ran before contentOf would publish the content of the build
    // before it. Build 2 ends up live and build 1 stays in the history.
    Channels() {
        makeBundle(dir / "ZIRN.app");
        for (int build = 1; build <= 2; ++build) {
            contentOf(dir.path(), build);
            Publisher::release(releaseOptions(dir.path(), build));
        }
    }

    fs::path server() const { return dir / "server"; }

    // A release of `build`'s content to `channel`.
    Publisher::Options toChannel(int build, const std::string& channel = "beta") const {
        // Rewrites the shared bundle at once, although the method is const and only returns
        // options. The options hold a number and the bundle holds the content, so release before
        // the next contentOf, or mix them on purpose: toChannel(5) with build set to 4 offers
        // build 5's content under number 4.
        contentOf(dir.path(), build);
        Publisher::Options o = releaseOptions(dir.path(), build);
        o.channel = channel;
        return o;
    }

    // Parses the history's copy of a build without looking at any signature, so it also serves to
    // look up files and object names of builds that are neither live nor on a channel.
    Manifest recorded(std::int64_t build) const {
        return Manifest::fromJSON(readFile(server() / ServerLayout::historyManifest(build)));
    }

    // Leaves `build` unset, so that Rollback picks the new number itself; a test that wants a
    // certain number sets it on the result.
    Rollback::Options rollback(std::int64_t to) const {
        Rollback::Options o;
        o.server = server();
        o.key = releaseKey();
        o.to = to;
        o.channel = "beta";
        return o;
    }

    TempDir dir;
};

// Without `all`, verify already covers the live build and each channel's current one; with it, the
// earlier builds of the history are checked too. Tests compare the whole list with an empty one,
// so a failure prints the problems found.
std::vector<std::string> problems(const fs::path& server, bool all = false) {
    return Verifier::verify({server.string(), TestKeys::publicKey(), all}).problems;
}

} // namespace

TEST(PublishChannel, WritesOnlyTheChannelsManifestTheHistoryAndObjects) {
    Channels c;
    const auto before = treeOf(c.server());
    const Publisher::Result result = Publisher::release(c.toChannel(3));
    EXPECT_EQ(result.manifest.channel, "beta");

    // The dot in "mac/builds/3." holds the match to build 3's own files; without it a build 30
    // would pass as well.
    for (const std::string& name : changed(before, treeOf(c.server()))) {
        const bool expected = name.starts_with("mac/files/") || name.starts_with("mac/builds/3.") ||
                              name == ServerLayout::buildList || name.starts_with(beta);
        EXPECT_TRUE(expected) << name << " written";
    }
    // Compared byte for byte with the tree read before the release, so even the same manifest
    // signed or packed anew would count as a change.
    for (const std::string_view live :
         {ServerLayout::latest, ServerLayout::latestSignature, ServerLayout::latestGzip})
        EXPECT_EQ(readFile(c.server() / live), before.at(std::string(live))) << live << " untouched";

    const Manifest channel = signedManifest(c.server(), beta);
    EXPECT_EQ(channel, result.manifest);
    EXPECT_EQ(channel.build, 3);
    EXPECT_EQ(gunzip(readFile(c.server() / (beta + ".gz"))), readFile(c.server() / beta));
    // The history gets the very bytes that the channel offers, not just an equal manifest.
    EXPECT_EQ(readFile(c.server() / ServerLayout::historyManifest(3)), readFile(c.server() / beta));
    EXPECT_EQ(problems(c.server()), std::vector<std::string>{});
    const std::string report = ReleaseReport::of(c.server()).text();
    EXPECT_NE(report.find("  Build 2 to every player (live)\n  Build 3 on channel beta\n"), std::string::npos)
        << report;

    // The next build on the channel patches from the channel's build, which only its players have.
    const Publisher::Result next = Publisher::release(c.toChannel(4));
    // The digest of build 3's world.pak, taken from the history because a patch names its base by
    // content, not by build number.
    std::string pak3;
    for (const Manifest::File& file : c.recorded(3).files)
        if (file.path == "Contents/Resources/world.pak")
            pak3 = file.sha256;
    ASSERT_TRUE(next.manifest.patches);
    // Build 2 is still live here, so a patch based on build 3's file shows that the channel's own
    // build is among the sources.
    EXPECT_TRUE(std::any_of(next.manifest.patches->begin(), next.manifest.patches->end(),
                            [&](const Manifest::Patch& patch) { return patch.base == pak3; }));

    // A live release leaves the channel's builds in the history: players on the channel had them.
    Publisher::release(releaseOptions(c.dir.path(), 5));
    // Build 5 goes live above the channel's build 4, and still neither 3 nor 4 leaves the history,
    // nor does the channel's manifest move.
    EXPECT_EQ(ServerTree::historyOnDisk(c.server()), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(signedManifest(c.server(), beta).build, 4);
    EXPECT_EQ(problems(c.server(), true), std::vector<std::string>{});
}

TEST(PublishChannel, RefusesWhatLauncherOnTheChannelWouldSufferAndWritesNothing) {
    // Each case changes options that start out as a sound release of build 3 to beta. `prepare`
    // also gets the fixture, so that a case can publish something first; `text` is only a part of
    // the expected message.
    struct Case {
        const char* name;
        std::function<void(Channels&, Publisher::Options&)> prepare;
        std::string text;
    };
    const std::string badName = "isn't a channel's name: give 1 to 32 letters";
    const std::vector<Case> cases = {
        {"a path", [](Channels&, Publisher::Options& o) { o.channel = "../x"; }, badName},
        {"no name", [](Channels&, Publisher::Options& o) { o.channel = ""; }, badName},
        {"33 characters", [](Channels&, Publisher::Options& o) { o.channel = std::string(33, 'b'); },
         badName},
        {"a space", [](Channels&, Publisher::Options& o) { o.channel = "be ta"; }, badName},
        {"with --rollout", [](Channels&, Publisher::Options& o) { o.rolloutPercent = 10; },
         "--rollout and --channel can't be given together"},
        {"below the channel's build",
         [](Channels& c, Publisher::Options& o) {
             // Build 3 is above the live build 2 and new to the history, so nothing but the
             // channel's build 4 stands in its way.
             Publisher::release(c.toChannel(4));
             o = c.toChannel(3);
         },
         "Channel beta already offers build 4"},
        {"the channel's build with other content",
         [](Channels& c, Publisher::Options& o) {
             // The bundle holds build 5's content when the release asks for number 4, so the
             // number matches the channel's build and the content doesn't.
             Publisher::release(c.toChannel(4));
             o = c.toChannel(5);
             o.build = 4;
         },
         "Build 4 is already on channel beta with other content"},
        {"a number the history holds with other content",
         [](Channels& c, Publisher::Options& o) {
             // Nothing is on the channel yet in this case; the clash is with the record of build
             // 1, which went out live.
             o = c.toChannel(5);
             o.build = 1;
         },
         "The history (mac/builds) already holds build 1 with other content"},
        {"another channel's build with other content, as a live release",
         [](Channels& c, Publisher::Options& o) {
             // The channel is left out of these options, which makes this a live release. Number 4
             // is above the live build 2, yet one number must not stand for two contents,
             // whichever way each was offered.
             Publisher::release(c.toChannel(4));
             contentOf(c.dir.path(), 5);
             o = releaseOptions(c.dir.path(), 4);
         },
         "Channel beta offers build 4 with other content"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh server for each case, so that a build published by one `prepare` can't cause the
        // refusal in the next. `prepare` runs before expectRefused, which keeps its releases apart
        // from the refused one.
        Channels c;
        Publisher::Options o = c.toChannel(3);
        k.prepare(c, o);
        expectRefused(c.server(), k.text, [&] { Publisher::release(o); });
    }

    Channels c;
    // The same refusal through the command line, where the exit status and the whole message are
    // checked, not just a part of it.
    const CommandResult r =
        run(quoted(ZIRN_PUBLISH) + " release --key " + quoted(releaseKey()) + " --app " +
            quoted(c.dir / "ZIRN.app") + " --build 3 --out " + quoted(c.server()) + " --channel ../x");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(r.output, "zirn-publish: --channel \"../x\" " + badName +
                            " (A to Z, a to z), digits and '-', such as beta.\n");
}

TEST(PublishChannel, RefreshPruneAndVerifyCoverTheChannelsBuild) {
    Channels c;
    Publisher::release(c.toChannel(3));
    // Kept as raw bytes before the later releases and the refresh, to show below that neither
    // rewrites the record.
    const std::string record = readFile(c.server() / ServerLayout::historyManifest(3));
    // Three live releases lift the live build to 6 and leave the channel's build 3 behind it,
    // where pruning by age alone would remove it.
    for (int build = 4; build <= 6; ++build) {
        contentOf(c.dir.path(), build);
        Publisher::release(releaseOptions(c.dir.path(), build));
    }

    // A refresh signs the channel's manifest again with the new expiry, its record as published.
    const Refresh::Result refreshed = Refresh::refresh({c.server(), releaseKey(), 20});
    ASSERT_EQ(refreshed.channels.size(), 1u);
    const Manifest channel = signedManifest(c.server(), beta);
    EXPECT_EQ(channel, refreshed.channels.at("beta"));
    ASSERT_TRUE(channel.expires);
    EXPECT_EQ(channel.expires, signedManifest(c.server(), std::string(ServerLayout::latest)).expires);
    // Twenty days are 1,728,000 seconds; the 600 taken off allow for the time between the refresh
    // and this check.
    EXPECT_GT(*UtcTime::parse(*channel.expires) - UtcTime::now(), 20 * 86400 - 600);
    // With the expiry cleared the manifest equals the record, which was published without one; any
    // other field changed by the refresh would show here.
    Manifest unexpiring = channel;
    unexpiring.expires.reset();
    EXPECT_EQ(unexpiring, Manifest::fromJSON(record)) << "the same build but for its expiry";
    EXPECT_EQ(readFile(c.server() / ServerLayout::historyManifest(3)), record);
    EXPECT_EQ(gunzip(readFile(c.server() / (beta + ".gz"))), readFile(c.server() / beta));

    // Prune keeps the channel's build, below the live one, beside the builds it keeps.
    const Pruner::Outcome pruned = Pruner::prune({c.server(), 1});
    // With one earlier build to keep, 5 stays beside the live 6. Build 3 is held by the channel
    // and isn't counted against that one, so 4, 2 and 1 go.
    EXPECT_EQ(pruned.channels, (std::map<std::string, std::int64_t>{{"beta", 3}}));
    EXPECT_EQ(pruned.kept, (std::vector<std::int64_t>{5}));
    EXPECT_EQ(pruned.removed, (std::vector<std::int64_t>{4, 2, 1}));
    EXPECT_EQ(problems(c.server(), true), std::vector<std::string>{});

    // Verify checks the channel's objects and signature as the live build's.
    std::set<std::string> others;
    // Finds an object that only the channel's build uses. Removing one shared with build 5 or 6
    // would not show that the channel's build is checked for itself.
    for (const std::int64_t build : {5, 6})
        for (const auto& [name, object] : ManifestObjects::byName(c.recorded(build)))
            others.insert(name);
    std::string own;
    for (const auto& [name, object] : ManifestObjects::byName(channel))
        if (!others.contains(name))
            own = name;
    // Without such an object `own` would be empty, and the remove below would aim at the server's
    // directory itself.
    ASSERT_FALSE(own.empty());
    fs::remove(c.server() / own);
    // A real signature by the right key, but over other bytes, so the check has to fail on the
    // manifest's content and not on a malformed signature.
    writeFile(c.server() / ServerLayout::signatureOf(beta), TestKeys::signBase64("other bytes"));
    const std::vector<std::string> found = problems(c.server());
    ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
    EXPECT_EQ(found[0], beta + ".sig: doesn't verify against the key " + TestKeys::publicKey());
    EXPECT_TRUE(found[1].starts_with(own + ": missing (channel beta's build 3, ")) << found[1];
}

TEST(PublishChannel, RollbackBringsAnEarlierBuildBackToTheChannelUnderANewNumber) {
    Channels c;
    Publisher::release(c.toChannel(3));
    Publisher::release(c.toChannel(4));
    expectRefused(c.server(), "Build 4 is channel beta's build; there is nothing to roll back to.",
                  [&] { Rollback::rollback(c.rollback(4)); });
    // Asks for number 5 while it is still free. The live release below then takes it, so the
    // refusal comes from the shared history, though 5 is above the channel's build 4.
    Rollback::Options taken = c.rollback(3);
    taken.build = 5;
    contentOf(c.dir.path(), 6);
    Publisher::release(releaseOptions(c.dir.path(), 5)); // the live build takes 5
    expectRefused(c.server(), "Build 5 is already in the history", [&] { Rollback::rollback(taken); });

    // A refresh records no period for the channel's build: the rollback goes by the live build's.
    Refresh::refresh({c.server(), releaseKey(), 20});
    const Rollback::Result result = Rollback::rollback(c.rollback(3));
    EXPECT_EQ(result.previous, 4);
    // Numbers are shared by the live build and the channels: the channel is at 4 and the live
    // build at 5, so the rollback becomes 6.
    EXPECT_EQ(result.manifest.build, 6) << "above the channel's build, past the live build's number";
    const Manifest channel = signedManifest(c.server(), beta);
    EXPECT_EQ(channel, result.manifest);
    EXPECT_EQ(channel.channel, "beta");
    EXPECT_EQ(channel.files, c.recorded(3).files);
    ASSERT_TRUE(channel.expires);
    EXPECT_GT(*UtcTime::parse(*channel.expires) - UtcTime::now(), 20 * 86400 - 600);
    EXPECT_EQ(readFile(c.server() / ServerLayout::historyManifest(6)), readFile(c.server() / beta));
    // Rolling back the channel leaves the live build where it was.
    EXPECT_EQ(signedManifest(c.server(), std::string(ServerLayout::latest)).build, 5);
    EXPECT_EQ(problems(c.server(), true), std::vector<std::string>{});
}

TEST(PublishChannel, KeysRefusesAListWithoutTheChannelsKey) {
    Channels c;
    const fs::path root = fs::path(ZIRN_SOURCE_DIR) / "tests/keys/test-root-key.pem";
    const std::string a = TestKeys::publicKey();
    const std::string b = ReleaseKey::generate(c.dir / "b.pem").publicKeyBase64();
    // The first list names both keys, so that the channel's build can be signed with b while the
    // live manifest stays signed with a.
    KeyRotation::publish({c.server(), root, {a, b}, 90});
    Publisher::Options o = c.toChannel(3);
    o.key = c.dir / "b.pem";
    o.newKey = true;
    Publisher::release(o);

    // A list of a alone still covers the live manifest, so only the channel's manifest can cause
    // this refusal.
    expectRefused(c.server(), "No key of the new list signed channel beta's manifest (" + beta + ")", [&] {
        KeyRotation::publish({c.server(), root, {a}, 90});
    });
    // Version 2 shows that the refused list didn't use up a number.
    EXPECT_EQ(KeyRotation::publish({c.server(), root, {a, b}, 90}).list.version, 2);
}

// A channel that moved on from build 3 to build 4 while build 2 stays live: players may still be on
// build 3, so prune keeps it with its objects and verify checks it as any earlier build.
TEST(PublishChannel, AChannelsEarlierBuildAboveTheLiveOneIsKeptAndChecked) {
    Channels c;
    Publisher::release(c.toChannel(3));
    Publisher::release(c.toChannel(4));
    // Keeping no earlier builds is the hardest case: build 1 goes, 2 stays as the live one, 4 as
    // the channel's, and 3 only because it was on the channel once.
    const Pruner::Outcome pruned = Pruner::prune({c.server(), 0});
    EXPECT_EQ(pruned.earlierOnChannels, std::vector<std::int64_t>{3});
    EXPECT_EQ(pruned.unfinished, std::vector<std::int64_t>{});
    EXPECT_EQ(ServerTree::historyOnDisk(c.server()), (std::vector<std::int64_t>{2, 3, 4}));
    EXPECT_EQ(problems(c.server(), true), std::vector<std::string>{});

    const Verifier::Outcome verified = Verifier::verify({c.server().string(), TestKeys::publicKey(), true});
    EXPECT_EQ(verified.notes, std::vector<std::string>{})
        << "build 3 went out; it isn't an unfinished release";
    // Looks for the objects on the disk directly, so the test doesn't rest on verify alone.
    for (const auto& [name, object] : ManifestObjects::byName(c.recorded(3)))
        EXPECT_TRUE(fs::exists(c.server() / name)) << name;
}
