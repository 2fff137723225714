/*
 * Runs the updater's check against a local HTTP server and compares the state it ends in, the
 * requests the server saw and, in one test, the files in the game home. The server's address and
 * the game home reach the updater through environment variables, which therefore have to be set
 * before an Updater is made. ReleaseFixture publishes a signed manifest on the server and puts a
 * matching record, with or without a bundle, into a home. In the checks that succeed the installed
 * build is at least the server's, so they end without downloading a build.
 */
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "PauseRecorder.h"
#include "QtApp.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "TestServer.h"
#include "manifest/LauncherError.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;
using Phase = UpdaterState::Phase;

namespace {

using Outcome = UpdaterState::Outcome;

// A check's end, and the state it began from (a fresh updater's).
struct Checked {
    // Copied before the check runs, because failedWith replays the transitions from it.
    UpdaterState begun;
    UpdaterState state;

    // The state a failed check with `description` ends in.
    UpdaterState failedWith(const std::string& description) const {
        // Goes through checking first, as the updater does, so the whole state can be compared
        // with == and not just its text. Whether the game can be played is carried over from the
        // start, as a failed check doesn't change that.
        return Transition::checkFailed(Transition::checking(begun), QString::fromStdString(description),
                                       begun.canPlay);
    }
};

Checked runCheck(const std::string& base, const fs::path& home,
                 const std::function<void(Updater&)>& prepare = {}) {
    // Both variables stay set until the check has ended, as they live as long as the updater
    // below.
    ScopedEnv updates("ZIRN_UPDATES", base);
    ScopedEnv dir("ZIRN_GAME_DIR", home.string());
    ensureQtApp();
    Updater updater;
    const UpdaterState begun = updater.state();
    // Lets a test attach itself to the updater after construction and before the first request; an
    // empty function is skipped.
    if (prepare)
        prepare(updater);
    runTask(updater.check());
    return {begun, updater.state()};
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    // Directory iteration has no fixed order, so the paths are sorted before two listings are
    // compared.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

class UpdateCheck : public testing::Test {
protected:
    void SetUp() override { ensureQtApp(); }
    TestServer server;
    TempDir home;
};

} // namespace

TEST_F(UpdateCheck, OutcomesWithoutADownload) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> installed; // build recorded, bundle present
        std::int64_t serverBuild;
        std::int64_t minimumLauncher;
        Phase phase;
        Outcome outcome;
        bool newLauncherNeeded;
    };
    // The server is always reachable and correctly signed here. With build 9 installed and 8 on
    // the server the updater doesn't go back. A launcher that is too old ends ready when a game is
    // installed and failed when there is none, with the same outcome in both.
    const std::vector<Case> cases = {
        {"current", 7, 7, 1, Phase::ready, Outcome::upToDate, false},
        {"installed newer than server", 9, 8, 1, Phase::ready, Outcome::upToDate, false},
        {"too old, game installed and current", 7, 7, 2, Phase::ready, Outcome::launcherTooOld, true},
        {"too old, no game", std::nullopt, 7, 2, Phase::failed, Outcome::launcherTooOld, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.installed)
            ReleaseFixture::install(dir.path(), ReleaseFixture::manifest(*c.installed));
        const Manifest latest = ReleaseFixture::manifest(c.serverBuild, c.minimumLauncher);
        ReleaseFixture::publish(server, latest);
        // The server is shared by all cases, so requests of the case before would otherwise be
        // counted in this one.
        server.clearLog();
        // Taken after the install and before the updater exists, so a file made by the constructor
        // would show up as well as one made by the check.
        const auto before = listing(dir.path());

        ScopedEnv updates("ZIRN_UPDATES", server.baseURL());
        ScopedEnv gameDir("ZIRN_GAME_DIR", dir.path().string());
        Updater updater;
        runTask(updater.check());

        EXPECT_EQ(updater.state().phase, c.phase) << c.name;
        EXPECT_EQ(updater.state().outcome, c.outcome) << c.name;
        EXPECT_EQ(updater.state().installedBuild, c.installed) << c.name;
        EXPECT_EQ(updater.state().newLauncherNeeded, c.newLauncherNeeded) << c.name;
        EXPECT_EQ(updater.state().notes, QString::fromStdString(latest.notes)) << c.name;
        // The manifest and its signature, in this order and once each: these outcomes are decided
        // without asking for any object.
        EXPECT_EQ(server.paths(), (std::vector<std::string>{"/mac/latest.json", "/mac/latest.json.sig"}))
            << c.name;
        EXPECT_EQ(listing(dir.path()), before) << c.name << ": a check wrote into the game home";
    }
}

TEST_F(UpdateCheck, FailuresKeepAnInstalledGamePlayable) {
    struct Case {
        const char* name;
        std::function<void(TestServer&)> serve;
        bool installed;
        std::string description; // empty: the manifest reader's own
        std::vector<std::string> requests;
    };
    // Lives as long as the cases, since signature404 keeps a reference to it.
    const Manifest latest = ReleaseFixture::manifest(8);
    const std::vector<std::string> one = {"/mac/latest.json"};
    const std::vector<std::string> two = {"/mac/latest.json", "/mac/latest.json.sig"};
    auto manifest404 = [](TestServer& s) { s.set("/mac/latest.json", {404, "gone"}); };
    auto signature404 = [&](TestServer& s) {
        // Publishing first and then removing the signature leaves a good manifest, so the 404 can
        // come from the second request alone.
        ReleaseFixture::publish(s, latest);
        s.remove("/mac/latest.json.sig");
    };
    auto notJson = [](TestServer& s) {
        // Signed with the test key over exactly these bytes, so the signature check passes and the
        // failure comes from reading the manifest, which misses its date.
        const std::string bytes = "{\"build\":8}";
        ReleaseFixture::publish(s, ReleaseFixture::manifest(8));
        s.set("/mac/latest.json", {200, bytes});
        s.set("/mac/latest.json.sig", {200, TestKeys::signBase64(bytes)});
    };
    // After a 404 for the manifest the signature isn't asked for, and a 404 isn't tried again: one
    // request in the first two cases, two in the others.
    const std::vector<Case> cases = {
        {"manifest 404, game installed", manifest404, true, Wording::serverAnswered(404), one},
        {"manifest 404, no game", manifest404, false, Wording::serverAnswered(404), one},
        {"signature 404", signature404, false, Wording::serverAnswered(404), two},
        {"signed but not a manifest", notJson, true, "", two},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.installed)
            ReleaseFixture::install(dir.path(), ReleaseFixture::manifest(7));
        // A server of its own for each case, so neither replies nor logged requests carry over
        // from the last.
        TestServer s;
        c.serve(s);
        const Checked o = runCheck(s.baseURL(), dir.path());
        // Failed, and still playable where a game is installed.
        EXPECT_EQ(o.state.outcome, Outcome::checkFailed) << c.name;
        // A failed check over an installed game ends ready, since the game can still be started;
        // the outcome alone tells of the failure.
        EXPECT_EQ(o.state.phase, c.installed ? Phase::ready : Phase::failed) << c.name;
        if (!c.description.empty())
            EXPECT_EQ(o.state, o.failedWith(c.description)) << c.name;
        else
            EXPECT_TRUE(o.state.detail.contains("\"date\" is missing")) << o.state.detail.toStdString();
        EXPECT_EQ(s.paths(), c.requests) << c.name;
    }
}

TEST_F(UpdateCheck, ABadSignatureIsFetchedAgainOnceAfterAPause) {
    const Manifest latest = ReleaseFixture::manifest(8);
    ReleaseFixture::publish(server, latest);
    // A well-formed signature, but of other bytes: it decodes and then fails to match the
    // manifest.
    server.set("/mac/latest.json.sig", {200, TestKeys::signBase64("something else") + "\n"});
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(7));

    // The recorder needs the updater, which runCheck makes itself, so it is created in the prepare
    // step. It outlives that updater; afterwards only its list of pauses is read.
    std::optional<PauseRecorder> pauses;
    std::vector<std::size_t> requestsAtPause;
    const Checked o = runCheck(server.baseURL(), home.path(), [&](Updater& updater) {
        pauses.emplace(updater);
        pauses->onPause = [&](std::chrono::milliseconds) {
            requestsAtPause.push_back(server.requests().size());
        };
    });

    // After the second mismatch the check gives up with the manifest's own message. Both files are
    // asked for again, not the signature alone, because either could be the one that doesn't fit.
    EXPECT_EQ(o.state, o.failedWith(Manifest::notSigned().message));
    ASSERT_EQ(server.paths(), (std::vector<std::string>{"/mac/latest.json", "/mac/latest.json.sig",
                                                        "/mac/latest.json", "/mac/latest.json.sig"}));
    // One pause of 1.5 s, between the first attempt and the second.
    EXPECT_EQ(pauses->asked, std::vector{std::chrono::milliseconds(1500)});
    EXPECT_EQ(requestsAtPause, std::vector<std::size_t>{2});
}

TEST_F(UpdateCheck, BaseWithOrWithoutTrailingSlashAsksForTheSamePaths) {
    ReleaseFixture::publish(server, ReleaseFixture::manifest(3));
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(3));
    std::string base = server.baseURL();
    // baseURL() ends in a slash; this takes it off to get the form without one.
    base.pop_back();
    EXPECT_EQ(runCheck(base, home.path()).state.outcome, Outcome::upToDate);
    EXPECT_EQ(runCheck(base + "/", home.path()).state.outcome, Outcome::upToDate);
    const std::vector<std::string> twice = {"/mac/latest.json", "/mac/latest.json.sig", "/mac/latest.json",
                                            "/mac/latest.json.sig"};
    EXPECT_EQ(server.paths(), twice);

    TestServer nested;
    ReleaseFixture::publish(nested, ReleaseFixture::manifest(3));
    // The release is served at the root and under /zirn/. Ordinary URL resolution of a relative
    // path against a base ending in "zirn" would drop that last segment and still find a valid
    // release at the root, so the outcome alone proves nothing: the first requested path has to be
    // looked at.
    nested.set("/zirn/mac/latest.json", {200, ReleaseFixture::manifest(3).toJSON()});
    nested.set("/zirn/mac/latest.json.sig",
               {200, TestKeys::signBase64(ReleaseFixture::manifest(3).toJSON())});
    EXPECT_EQ(runCheck(nested.baseURL() + "zirn", home.path()).state.outcome, Outcome::upToDate);
    EXPECT_EQ(nested.paths().front(), "/zirn/mac/latest.json");
}

TEST_F(UpdateCheck, UnreachableOrUnusableServer) {
    TempDir empty;
    // Nothing normally listens on port 1, so the connection is refused at once, without waiting
    // for a timeout.
    const Checked refused = runCheck("http://127.0.0.1:1/", empty.path());
    EXPECT_EQ(refused.state.phase, Phase::failed);
    EXPECT_EQ(refused.state.outcome, Outcome::checkFailed);
    EXPECT_TRUE(refused.state.detail.contains("127.0.0.1")) << refused.state.detail.toStdString();

    // Bases the updater can't use end in their own message, which quotes the base as it was given.
    for (const char* base : {"ftp://127.0.0.1/", "not a url at all", ""}) {
        const Checked o = runCheck(base, empty.path());
        EXPECT_EQ(o.state, o.failedWith(Wording::badUpdateServer(QString::fromUtf8(base)).toStdString()))
            << base;
    }
}

TEST_F(UpdateCheck, ARedirectIsFollowed) {
    TestServer target;
    ReleaseFixture::publish(target, ReleaseFixture::manifest(5));
    // This server has no release of its own, so the check can succeed only by following both
    // redirects to the other one.
    server.set("/mac/latest.json", {.redirectTo = target.baseURL() + "mac/latest.json"});
    server.set("/mac/latest.json.sig", {.redirectTo = target.baseURL() + "mac/latest.json.sig"});
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(5));
    EXPECT_EQ(runCheck(server.baseURL(), home.path()).state.outcome, Outcome::upToDate);
}

TEST_F(UpdateCheck, AnOversizedManifestOrSignatureIsRefused) {
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(5));
    ReleaseFixture::publish(server, ReleaseFixture::manifest(5));
    // The manifest is valid and small; the 5000 bytes of signature are what goes over the limit.
    // The refusal comes before the content counts, so the message speaks of size and not of a bad
    // signature.
    server.set("/mac/latest.json.sig", {200, std::string(5000, 'A')});
    const Checked o = runCheck(server.baseURL(), home.path());
    EXPECT_EQ(o.state.outcome, Outcome::checkFailed);
    EXPECT_TRUE(o.state.detail.startsWith("The update server sent more data than expected."))
        << o.state.detail.toStdString();
}

TEST(UpdaterState, ConstructionReadsTheRecordAndSettings) {
    ensureQtApp();
    TempDir dir;
    // A record without a bundle: the build and its notes are known, but there is nothing to start.
    ReleaseFixture::install(dir.path(), ReleaseFixture::manifest(4), /*withBundle=*/false);
    {
        ScopedEnv gameDir("ZIRN_GAME_DIR", dir.path().string());
        Updater updater;
        EXPECT_EQ(updater.state().installedBuild, 4);
        EXPECT_FALSE(updater.state().canPlay) << "the bundle is missing";
        EXPECT_EQ(updater.state().notes, QString::fromStdString(ReleaseFixture::manifest(4).notes));
        EXPECT_EQ(updater.state().phase, Phase::checking);
        EXPECT_EQ(updater.state().outcome, Outcome::running);
    }
    // An empty directory at the bundle's name is enough for canPlay, as long as the record can be
    // read.
    fs::create_directories(dir / "ZIRN.app");
    writeFile(dir / "elsewhere/keep", "");
    {
        // The current directory belongs to the whole process, so it is kept here and put back at
        // the end of the block.
        const fs::path before = fs::current_path();
        fs::current_path(dir.path());
        ScopedEnv gameDir("ZIRN_GAME_DIR", ".");
        Updater updater;
        // Moving away after construction shows that a relative home is made absolute when the
        // updater is built; resolved later, "." would mean the other directory.
        fs::current_path(dir / "elsewhere");
        EXPECT_EQ(fs::canonical(updater.home()), fs::canonical(dir.path()));
        EXPECT_TRUE(updater.state().canPlay);
        fs::current_path(before);
    }
    // Valid JSON that isn't a manifest counts as no record. The bundle is still there from above,
    // yet canPlay is false, as no build is known.
    writeFile(dir / "installed.json", "{\"some\":\"other shape\"}");
    {
        ScopedEnv gameDir("ZIRN_GAME_DIR", dir.path().string());
        Updater updater;
        EXPECT_EQ(updater.state().installedBuild, std::nullopt);
        EXPECT_FALSE(updater.state().canPlay);
        EXPECT_TRUE(updater.state().notes.isEmpty());
    }
}

TEST(UpdaterState, DefaultHomeAndBuildText) {
    ensureQtApp();
    TempDir dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
    // When set, this variable decides the home, so it has to go for the default under the data
    // directory to show.
    unsetenv("ZIRN_GAME_DIR");
    Updater updater;
    EXPECT_EQ(updater.home(), dir / "ZIRN Launcher");
    // Constructing an updater only works out the path; it doesn't create the directory.
    EXPECT_FALSE(fs::exists(dir / "ZIRN Launcher"));
    EXPECT_EQ(Wording::buildText(std::nullopt), "the game");
    EXPECT_EQ(Wording::buildText(12), "Build 12");
}
