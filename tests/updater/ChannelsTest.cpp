/*
 * Checks which build the updater settles on when the live manifest, a followed channel and a
 * staged rollout offer different ones. A test publishes signed manifests on a test server, puts an
 * installed build into a temporary game home and runs a check by a new Updater. It then compares
 * the resulting state with the expected one, and the server's log with the exact list of requests,
 * whose order shows what was fetched, skipped or retried. The last test stands apart and covers
 * how the launcher's id is kept.
 */
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QtApp.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "TestServer.h"
#include "manifest/LauncherError.h"
#include "manifest/ManifestFile.h"
#include "manifest/Sha256.h"
#include "updater/ChannelSetting.h"
#include "updater/LauncherId.h"
#include "updater/RolloutShare.h"
#include "updater/Updater.h"
#include "updater/UserSettings.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;
using Outcome = UpdaterState::Outcome;

namespace {

const std::string live = "/mac/latest.json";
const std::string liveSig = "/mac/latest.json.sig";
const std::string beta = "/mac/channels/beta/latest.json";
const std::string betaSig = "/mac/channels/beta/latest.json.sig";

// Serves `bytes` at `path` with their signature by the test key beside it.
void serveSigned(TestServer& server, const std::string& path, const std::string& bytes) {
    // The signature covers these exact bytes, so a test that later replaces only the manifest gets
    // a mismatch.
    server.set(path, {200, bytes});
    server.set(path + ".sig", {200, TestKeys::signBase64(bytes) + "\n"});
}

Manifest channelBuild(std::int64_t build, std::int64_t minimumLauncher = 1) {
    Manifest m = ReleaseFixture::manifest(build, minimumLauncher);
    m.channel = "beta";
    return m;
}

// The live manifest of `build` announcing a rollout of `rollout` to `percent` % of launchers,
// whose manifest is served where the history keeps it.
Manifest announcing(TestServer& server, std::int64_t build, const Manifest& rollout, std::int64_t percent) {
    const std::string path = "mac/builds/" + std::to_string(rollout.build) + ".json";
    // Serialised once, so the announced digest covers exactly the bytes served. The rollout's
    // manifest has no signature file of its own: the digest inside the signed live manifest
    // vouches for it. The path in the manifest lacks the leading slash that the server's paths
    // have.
    const std::string bytes = rollout.toJSON();
    server.set("/" + path, {200, bytes});
    Manifest m = ReleaseFixture::manifest(build);
    m.rolloutBuild = rollout.build;
    m.rolloutPercent = percent;
    m.rolloutManifest = path;
    m.rolloutSha256 = Sha256::hex(bytes);
    return m;
}

// A launcher id whose place for `build` is inside (or outside) the first `percent` %.
std::string idFor(std::int64_t build, std::int64_t percent, bool inside) {
    // Hashes numbered names until one falls on the wanted side. The loop has no other end, so ask
    // only for a side that some id can be on, and not for an id inside 0 percent.
    for (int i = 0;; ++i) {
        const std::string id = Sha256::hex("launcher " + std::to_string(i)).substr(0, 32);
        if (RolloutShare::selects(id, build, percent) == inside)
            return id;
    }
}

// A check by a fresh updater on its own game home and settings, which hold `launcherId` and
// `channel` as the player's settings would.
class Channels : public testing::Test {
protected:
    void SetUp() override { ensureQtApp(); }

    // Everything runs inside the three scoped variables, so settings go to a temporary folder and
    // requests to the test server. The game home and the server outlast the call: a second check
    // in one test finds what the first installed.
    UpdaterState check(const std::optional<std::string>& channel, const std::string& launcherId = {}) {
        ScopedEnv updates("ZIRN_UPDATES", server.baseURL());
        ScopedEnv dir("ZIRN_GAME_DIR", home.path().string());
        ScopedEnv config("XDG_CONFIG_HOME", (settings.path() / "config").string());
        {
            // Wiped for each call, so a launcher id left by an earlier check can't decide this
            // one.
            QSettings kept = UserSettings::open();
            kept.clear();
            if (!launcherId.empty())
                kept.setValue("launcherId", QString::fromStdString(launcherId));
            kept.sync();
        }
        ChannelSetting::write(channel);
        Updater updater;
        EXPECT_EQ(updater.channel(), channel);
        // Leaves in server.paths() just the requests of the check below.
        server.clearLog();
        runTask(updater.check());
        return updater.state();
    }

    std::optional<Manifest> record() const {
        if (!fs::exists(home / "installed.json"))
            return std::nullopt;
        return readManifestFile(home / "installed.json");
    }

    TestServer server;
    TempDir home;
    TempDir settings;
};

} // namespace

// A channel's build wins only by a higher number: on a tie at 12 the live one is taken and the
// record names no channel. An installed build isn't replaced by a lower one either, so 12 from a
// channel stays while the live build is 10 and gives way when that reaches 13.
TEST_F(Channels, TheHighestOfTheLiveAndTheChannelsBuildIsInstalled) {
    struct Case {
        const char* name;
        std::optional<Manifest> installed;
        std::int64_t liveBuild;
        std::optional<std::int64_t> channelBuild; // none: the channel has no build (404)
        std::optional<std::string> followed;
        std::int64_t installedAfter;
        std::optional<std::string> channelAfter; // of the installed build
        std::vector<std::string> requests;
        QString keptFromChannel;
    };
    const std::vector<std::string> spec = {live, liveSig};
    // A channel is asked for only while it is followed, even if a build from it is installed.
    // Where its manifest answers 404, its signature isn't requested.
    const std::vector<std::string> withChannel = {live, liveSig, beta, betaSig};
    const std::vector<Case> cases = {
        {"no channel: the live build alone", ReleaseFixture::manifest(10), 10, 12, std::nullopt, 10,
         std::nullopt, spec, ""},
        {"channel ahead", ReleaseFixture::manifest(10), 10, 12, "beta", 12, "beta", withChannel, ""},
        {"channel ahead, nothing installed", std::nullopt, 10, 12, "beta", 12, "beta", withChannel, ""},
        {"channel behind", ReleaseFixture::manifest(10), 12, 11, "beta", 12, std::nullopt, withChannel, ""},
        {"channel at the live build", ReleaseFixture::manifest(10), 12, 12, "beta", 12, std::nullopt,
         withChannel, ""},
        {"channel without a build",
         ReleaseFixture::manifest(10),
         11,
         std::nullopt,
         "beta",
         11,
         std::nullopt,
         {live, liveSig, beta},
         ""},
        {"channel deleted while on it: the build stays",
         channelBuild(12),
         10,
         std::nullopt,
         "beta",
         12,
         "beta",
         {live, liveSig, beta},
         ""},
        {"channel left: its build stays until the live one passes it", channelBuild(12), 10, 13, std::nullopt,
         12, "beta", spec, "beta"},
        {"channel left: the live build passes it", channelBuild(12), 13, 14, std::nullopt, 13, std::nullopt,
         spec, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home.path());
        fs::create_directories(home.path());
        if (c.installed)
            ReleaseFixture::install(home.path(), *c.installed);
        // Removes what the previous case served, so a case without a channel build gets a 404.
        server.remove(beta);
        server.remove(betaSig);
        ReleaseFixture::publish(server, ReleaseFixture::manifest(c.liveBuild));
        if (c.channelBuild)
            serveSigned(server, beta, channelBuild(*c.channelBuild).toJSON());

        const UpdaterState state = check(c.followed);
        EXPECT_EQ(state.outcome, Outcome::upToDate)
            << state.status.toStdString() << " " << state.detail.toStdString();
        EXPECT_EQ(state.installedBuild, c.installedAfter);
        EXPECT_EQ(state.detail, Wording::buildText(c.installedAfter));
        ASSERT_TRUE(record());
        EXPECT_EQ(record()->build, c.installedAfter);
        EXPECT_EQ(record()->channel, c.channelAfter);
        EXPECT_EQ(server.paths(), c.requests);
        EXPECT_EQ(state.channel, QString::fromStdString(c.followed.value_or("")));
        EXPECT_EQ(state.keptFromChannel, c.keptFromChannel);
    }
}

// The channel's build 12 asks for launcher 99 at least, so it is chosen but not installed, and
// build 10 stays.
TEST_F(Channels, AChannelsBuildForANewerLauncherIsTheTooOldState) {
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(10));
    ReleaseFixture::publish(server, ReleaseFixture::manifest(10));
    serveSigned(server, beta, channelBuild(12, 99).toJSON());
    const UpdaterState state = check("beta");
    EXPECT_EQ(state.outcome, Outcome::launcherTooOld);
    EXPECT_TRUE(state.newLauncherNeeded);
    EXPECT_EQ(state.installedBuild, 10);
}

// Whether a launcher is in the share follows from its id, the rollout's build and the percentage,
// so no request is needed to decide. Only a launcher inside the share of a rollout above the live
// build fetches the rollout's manifest; 0 percent, or build 9 against live build 10, leaves just
// the two live requests.
TEST_F(Channels, ARolloutReachesItsShareOnly) {
    struct Case {
        const char* name;
        std::int64_t percent;
        std::int64_t rolloutBuild;
        bool inShare;
        std::int64_t installedAfter;
        std::vector<std::string> requests;
    };
    const std::vector<std::string> spec = {live, liveSig};
    const std::vector<std::string> taken = {live, liveSig, "/mac/builds/11.json"};
    const std::vector<Case> cases = {
        {"in the share", 10, 11, true, 11, taken},
        {"outside the share", 10, 11, false, 10, spec},
        {"in the share of a wider rollout", 90, 11, true, 11, taken},
        {"halted", 0, 11, true, 10, spec},
        {"a rollout below the live build", 50, 9, true, 10, spec},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home.path());
        fs::create_directories(home.path());
        ReleaseFixture::install(home.path(), ReleaseFixture::manifest(10));
        ReleaseFixture::publish(server,
                                announcing(server, 10, ReleaseFixture::manifest(c.rolloutBuild), c.percent));
        // A halted rollout has 0 percent, which no id is inside, so its id is taken from the first
        // 1 percent instead, where even a very small rollout would reach it.
        const std::string id = idFor(c.rolloutBuild, std::max<std::int64_t>(c.percent, 1), c.inShare);

        const UpdaterState state = check(std::nullopt, id);
        EXPECT_EQ(state.outcome, Outcome::upToDate);
        EXPECT_EQ(state.installedBuild, c.installedAfter);
        EXPECT_EQ(server.paths(), c.requests);
        // The same launcher decides the same way again: it is up to date now.
        const UpdaterState again = check(std::nullopt, id);
        EXPECT_EQ(again.installedBuild, c.installedAfter);
        // Where build 11 was taken it is installed by now, yet its manifest is fetched again: the
        // live one, at 10, doesn't describe it.
        EXPECT_EQ(server.paths(), c.requests);
    }
}

// At 0 percent the rollout is no longer offered, but the live manifest still names it. A launcher
// whose installed build is the announced one fetches that manifest anyway, for its notes and for a
// repair, and isn't taken back to build 10.
TEST_F(Channels, AHaltedRolloutKeepsWhoTookItOnItsBuildAndCanRepairIt) {
    const Manifest eleven = ReleaseFixture::manifest(11);
    ReleaseFixture::install(home.path(), eleven);
    ReleaseFixture::publish(server, announcing(server, 10, eleven, 0));
    const UpdaterState state = check(std::nullopt, idFor(11, 10, true));
    EXPECT_EQ(state.outcome, Outcome::upToDate);
    EXPECT_EQ(state.detail, Wording::buildText(11));
    EXPECT_EQ(state.notes, QString::fromStdString(eleven.notes)) << "the notes of the build it has";
    EXPECT_EQ(server.paths(), (std::vector<std::string>{live, liveSig, "/mac/builds/11.json"}));

    // Its repair has the build's manifest to repair from; one that never took it asks for nothing more.
    ScopedEnv updates("ZIRN_UPDATES", server.baseURL());
    ScopedEnv dir("ZIRN_GAME_DIR", home.path().string());
    Updater updater;
    EXPECT_TRUE(runTask(updater.repair()));
    EXPECT_EQ(updater.state().outcome, Outcome::upToDate);
    EXPECT_EQ(updater.state().installedBuild, 11);
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(10));
    server.clearLog();
    check(std::nullopt, idFor(11, 10, true));
    EXPECT_EQ(server.paths(), (std::vector<std::string>{live, liveSig}));
}

// A bad channel or rollout manifest fails the whole check instead of being passed over in favour
// of the live build. The request lists show the retries: content that doesn't match its signature
// or digest is fetched once more, together with its signature if it has one, while a 404 is final
// at once.
TEST_F(Channels, DamagedOrUnsignedOffersAreRefusedAsTheLiveManifestIs) {
    const std::string notSigned = Manifest::notSigned().message;
    const std::string answered404 = Wording::serverAnswered(404);
    struct Case {
        const char* name;
        std::function<void(TestServer&)> serve;
        std::optional<std::string> followed;
        std::string description;
        std::vector<std::string> requests;
    };
    const auto rollout = [&](TestServer& s) {
        ReleaseFixture::publish(s, announcing(s, 10, ReleaseFixture::manifest(11), 100));
    };
    const std::vector<Case> cases = {
        {"channel manifest changed after signing",
         [&](TestServer& s) {
             ReleaseFixture::publish(s, ReleaseFixture::manifest(10));
             const std::string bytes = channelBuild(12).toJSON();
             serveSigned(s, beta, bytes);
             s.set(beta, {200, channelBuild(13).toJSON()});
         },
         "beta",
         notSigned,
         {live, liveSig, beta, betaSig, beta, betaSig}},
        {"channel manifest without its signature",
         [&](TestServer& s) {
             ReleaseFixture::publish(s, ReleaseFixture::manifest(10));
             serveSigned(s, beta, channelBuild(12).toJSON());
             s.remove(betaSig);
         },
         "beta",
         answered404,
         {live, liveSig, beta, betaSig}},
        {"rollout manifest other than announced",
         [&](TestServer& s) {
             rollout(s);
             // Another build's manifest under the announced path: the digest in the signed live
             // manifest doesn't fit it.
             s.set("/mac/builds/11.json", {200, ReleaseFixture::manifest(12).toJSON()});
         },
         std::nullopt,
         notSigned,
         {live, liveSig, "/mac/builds/11.json", "/mac/builds/11.json"}},
        {"rollout manifest missing",
         [&](TestServer& s) {
             rollout(s);
             s.remove("/mac/builds/11.json");
         },
         std::nullopt,
         answered404,
         {live, liveSig, "/mac/builds/11.json"}},
        {"rollout announcement changed after signing",
         [&](TestServer& s) {
             rollout(s);
             Manifest widened = announcing(s, 10, ReleaseFixture::manifest(11), 100);
             // Only the live manifest is replaced below. Its signature still belongs to the
             // announcement of build 11, so the altered one is refused before any rollout manifest
             // is requested.
             widened.rolloutBuild = 12;
             s.set(live, {200, widened.toJSON()});
         },
         std::nullopt,
         notSigned,
         {live, liveSig, live, liveSig}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home.path());
        fs::create_directories(home.path());
        ReleaseFixture::install(home.path(), ReleaseFixture::manifest(10));
        server.remove(beta);
        server.remove(betaSig);
        c.serve(server);
        const UpdaterState state = check(c.followed, idFor(11, 100, true));
        EXPECT_EQ(state.outcome, Outcome::checkFailed);
        EXPECT_EQ(state.detail, QString::fromStdString(c.description + " You can still play Build 10."));
        EXPECT_EQ(state.installedBuild, 10);
        EXPECT_EQ(server.paths(), c.requests);
    }
}

// The channel's name becomes part of the request path, as in /mac/channels/beta/latest.json, so
// "../x" would lead out of the channels folder. The live build 11 would be an update, yet the
// check stops without asking for it.
TEST_F(Channels, ABadChannelFromTheEnvironmentIsRefusedBeforeAnyRequest) {
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(10));
    ReleaseFixture::publish(server, ReleaseFixture::manifest(11));
    ScopedEnv channel("ZIRN_CHANNEL", "../x");
    const UpdaterState state = check(std::nullopt);
    EXPECT_EQ(state.outcome, Outcome::checkFailed);
    EXPECT_TRUE(state.detail.startsWith(Wording::badChannel("../x"))) << state.detail.toStdString();
    EXPECT_TRUE(server.paths().empty());
}

TEST_F(Channels, TheLaunchersIdIsKeptAndLivesForTheRunWhereItCant) {
    {
        ScopedEnv config("XDG_CONFIG_HOME", (settings.path() / "config").string());
        const std::string id = LauncherId::get();
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(LauncherId::get(), id);
        EXPECT_EQ(UserSettings::open().value("launcherId").toString().toStdString(), id);
    }
    // Settings under a file can't be written: the id made holds for the rest of the process.
    writeFile(settings.path() / "file", "");
    // A regular file stands where a folder would have to be, so the settings folder can't be
    // created under it, whatever the user's permissions.
    ScopedEnv config("XDG_CONFIG_HOME", (settings.path() / "file" / "config").string());
    const std::string unkept = LauncherId::get();
    EXPECT_EQ(unkept.size(), 32u);
    EXPECT_EQ(LauncherId::get(), unkept);
    EXPECT_FALSE(ChannelSetting::write("beta"));
}
