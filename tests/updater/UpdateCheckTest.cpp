#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "PauseRecorder.h"
#include "QtApp.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "TestServer.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;
using Phase = UpdaterState::Phase;

namespace {

const QString notSigned = "This update isn't signed by ZIRN's release key, so it wasn't installed.";

struct Outcome {
    Phase phase;
    QString status;
    QString detail;
};

Outcome runCheck(const std::string& base, const fs::path& home,
                 const std::function<void(Updater&)>& prepare = {}) {
    ScopedEnv updates("ZIRN_UPDATES", base);
    ScopedEnv dir("ZIRN_GAME_DIR", home.string());
    ensureQtApp();
    Updater updater;
    if (prepare)
        prepare(updater);
    runTask(updater.check());
    return {updater.state().phase, updater.state().status, updater.state().detail};
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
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
        QString status;
        QString detail;
        bool newLauncherNeeded;
    };
    const std::vector<Case> cases = {
        {"current", 7, 7, 1, Phase::ready, "Up to date", "Build 7", false},
        {"installed newer than server", 9, 8, 1, Phase::ready, "Up to date", "Build 9", false},
        {"too old, game installed and current", 7, 7, 2, Phase::ready,
         "This launcher is too old for the latest build.", "Download the new launcher from the update page.",
         true},
        {"too old, no game", std::nullopt, 7, 2, Phase::failed,
         "This launcher is too old for the latest build.", "Download the new launcher from the update page.",
         true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.installed)
            ReleaseFixture::install(dir.path(), ReleaseFixture::manifest(*c.installed));
        const Manifest latest = ReleaseFixture::manifest(c.serverBuild, c.minimumLauncher);
        ReleaseFixture::publish(server, latest);
        server.clearLog();
        const auto before = listing(dir.path());

        ScopedEnv updates("ZIRN_UPDATES", server.baseURL());
        ScopedEnv gameDir("ZIRN_GAME_DIR", dir.path().string());
        Updater updater;
        runTask(updater.check());

        EXPECT_EQ(updater.state().phase, c.phase) << c.name;
        EXPECT_EQ(updater.state().status, c.status) << c.name;
        EXPECT_EQ(updater.state().detail, c.detail) << c.name;
        EXPECT_EQ(updater.state().newLauncherNeeded, c.newLauncherNeeded) << c.name;
        EXPECT_EQ(updater.state().notes, QString::fromStdString(latest.notes)) << c.name;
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
        Phase phase;
        QString status;
        QString detail;
        std::vector<std::string> requests;
    };
    const Manifest latest = ReleaseFixture::manifest(8);
    const std::vector<std::string> one = {"/mac/latest.json"};
    const std::vector<std::string> two = {"/mac/latest.json", "/mac/latest.json.sig"};
    auto manifest404 = [](TestServer& s) { s.set("/mac/latest.json", {404, "gone"}); };
    auto signature404 = [&](TestServer& s) {
        ReleaseFixture::publish(s, latest);
        s.remove("/mac/latest.json.sig");
    };
    auto notJson = [](TestServer& s) {
        const std::string bytes = "{\"build\":8}";
        ReleaseFixture::publish(s, ReleaseFixture::manifest(8));
        s.set("/mac/latest.json", {200, bytes});
        s.set("/mac/latest.json.sig", {200, TestKeys::signBase64(bytes)});
    };
    const std::vector<Case> cases = {
        {"manifest 404, game installed", manifest404, true, Phase::ready, "Couldn't check for updates.",
         "The update server answered 404. You can still play Build 7.", one},
        {"manifest 404, no game", manifest404, false, Phase::failed, "Couldn't reach the update server.",
         "The update server answered 404.", one},
        {"signature 404", signature404, false, Phase::failed, "Couldn't reach the update server.",
         "The update server answered 404.", two},
        {"signed but not a manifest", notJson, true, Phase::ready, "Couldn't check for updates.", "", two},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.installed)
            ReleaseFixture::install(dir.path(), ReleaseFixture::manifest(7));
        TestServer s;
        c.serve(s);
        const Outcome o = runCheck(s.baseURL(), dir.path());
        EXPECT_EQ(o.phase, c.phase) << c.name;
        EXPECT_EQ(o.status, c.status) << c.name;
        if (!c.detail.isEmpty())
            EXPECT_EQ(o.detail, c.detail) << c.name;
        else
            EXPECT_TRUE(o.detail.contains("\"date\" is missing") &&
                        o.detail.endsWith(" You can still play Build 7."))
                << o.detail.toStdString();
        EXPECT_EQ(s.paths(), c.requests) << c.name;
    }
}

TEST_F(UpdateCheck, ABadSignatureIsFetchedAgainOnceAfterAPause) {
    const Manifest latest = ReleaseFixture::manifest(8);
    ReleaseFixture::publish(server, latest);
    server.set("/mac/latest.json.sig", {200, TestKeys::signBase64("something else") + "\n"});
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(7));

    std::optional<PauseRecorder> pauses;
    std::vector<std::size_t> requestsAtPause;
    const Outcome o = runCheck(server.baseURL(), home.path(), [&](Updater& updater) {
        pauses.emplace(updater);
        pauses->onPause = [&](std::chrono::milliseconds) {
            requestsAtPause.push_back(server.requests().size());
        };
    });

    EXPECT_EQ(o.phase, Phase::ready);
    EXPECT_EQ(o.status, "Couldn't check for updates.");
    EXPECT_EQ(o.detail, notSigned + " You can still play Build 7.");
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
    base.pop_back();
    EXPECT_EQ(runCheck(base, home.path()).status, "Up to date");
    EXPECT_EQ(runCheck(base + "/", home.path()).status, "Up to date");
    const std::vector<std::string> twice = {"/mac/latest.json", "/mac/latest.json.sig", "/mac/latest.json",
                                            "/mac/latest.json.sig"};
    EXPECT_EQ(server.paths(), twice);

    TestServer nested;
    ReleaseFixture::publish(nested, ReleaseFixture::manifest(3));
    nested.set("/zirn/mac/latest.json", {200, ReleaseFixture::manifest(3).toJSON()});
    nested.set("/zirn/mac/latest.json.sig",
               {200, TestKeys::signBase64(ReleaseFixture::manifest(3).toJSON())});
    EXPECT_EQ(runCheck(nested.baseURL() + "zirn", home.path()).status, "Up to date");
    EXPECT_EQ(nested.paths().front(), "/zirn/mac/latest.json");
}

TEST_F(UpdateCheck, UnreachableOrUnusableServer) {
    TempDir empty;
    const Outcome refused = runCheck("http://127.0.0.1:1/", empty.path());
    EXPECT_EQ(refused.phase, Phase::failed);
    EXPECT_EQ(refused.status, "Couldn't reach the update server.");
    EXPECT_TRUE(refused.detail.contains("127.0.0.1")) << refused.detail.toStdString();

    for (const char* base : {"ftp://127.0.0.1/", "not a url at all", ""}) {
        const Outcome o = runCheck(base, empty.path());
        EXPECT_EQ(o.phase, Phase::failed) << base;
        EXPECT_TRUE(o.detail.contains("isn't an http or https URL")) << o.detail.toStdString();
    }
}

TEST_F(UpdateCheck, ARedirectIsFollowed) {
    TestServer target;
    ReleaseFixture::publish(target, ReleaseFixture::manifest(5));
    server.set("/mac/latest.json", {.redirectTo = target.baseURL() + "mac/latest.json"});
    server.set("/mac/latest.json.sig", {.redirectTo = target.baseURL() + "mac/latest.json.sig"});
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(5));
    EXPECT_EQ(runCheck(server.baseURL(), home.path()).status, "Up to date");
}

TEST_F(UpdateCheck, AnOversizedManifestOrSignatureIsRefused) {
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(5));
    ReleaseFixture::publish(server, ReleaseFixture::manifest(5));
    server.set("/mac/latest.json.sig", {200, std::string(5000, 'A')});
    const Outcome o = runCheck(server.baseURL(), home.path());
    EXPECT_EQ(o.status, "Couldn't check for updates.");
    EXPECT_TRUE(o.detail.startsWith("The update server sent more data than expected."))
        << o.detail.toStdString();
}

TEST(UpdaterState, ConstructionReadsTheRecordAndSettings) {
    ensureQtApp();
    TempDir dir;
    ReleaseFixture::install(dir.path(), ReleaseFixture::manifest(4), /*withBundle=*/false);
    {
        ScopedEnv gameDir("ZIRN_GAME_DIR", dir.path().string());
        Updater updater;
        EXPECT_EQ(updater.state().installedBuild, 4);
        EXPECT_FALSE(updater.state().canPlay) << "the bundle is missing";
        EXPECT_EQ(updater.state().notes, QString::fromStdString(ReleaseFixture::manifest(4).notes));
        EXPECT_EQ(updater.state().phase, Phase::checking);
        EXPECT_EQ(updater.state().status, "Checking for updates…");
    }
    fs::create_directories(dir / "ZIRN.app");
    writeFile(dir / "elsewhere/keep", "");
    {
        const fs::path before = fs::current_path();
        fs::current_path(dir.path());
        ScopedEnv gameDir("ZIRN_GAME_DIR", ".");
        Updater updater;
        fs::current_path(dir / "elsewhere");
        EXPECT_EQ(fs::canonical(updater.home()), fs::canonical(dir.path()));
        EXPECT_TRUE(updater.state().canPlay);
        fs::current_path(before);
    }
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
    unsetenv("ZIRN_GAME_DIR");
    Updater updater;
    EXPECT_EQ(updater.home(), dir / "ZIRN Launcher");
    EXPECT_FALSE(fs::exists(dir / "ZIRN Launcher"));
    EXPECT_EQ(Wording::buildText(std::nullopt), "the game");
    EXPECT_EQ(Wording::buildText(12), "Build 12");
}
