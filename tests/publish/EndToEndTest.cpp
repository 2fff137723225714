// A release made by zirn-publish, served by nginx, installed and then updated by the launcher.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "PublishFixture.h"
#include "QtApp.h"
#include "ServeFixture.h"
#include "TempDir.h"
#include "manifest/Sha256.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/Rollback.h"
#include "tools/publish/Rollout.h"
#include "updater/ChannelSetting.h"
#include "updater/RolloutShare.h"
#include "updater/UserSettings.h"

namespace fs = std::filesystem;
using namespace PublishFixture;
using namespace ServeFixture;

TEST(PublishEndToEnd, ReleasesInstallThroughTheLauncherAndUpdatesFetchOnlyWhatChanged) {
    ensureQtApp();
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755)); // nginx's workers may run as another user
    const fs::path app = dir / "ZIRN.app";
    makeBundle(app);
    writeFile(app / "Contents/Resources/terrain.pak", randomBytes(2 * 1024 * 1024, 30));
    fs::permissions(app / "Contents/Resources/terrain.pak", fs::perms(0644));

    Publisher::Options options;
    options.key = fs::path(std::getenv("ZIRN_TEST_KEYS")) / "test-release-key.pem";
    options.app = app;
    options.out = dir / "server";
    options.build = 1;
    options.chunks = smallChunks;
    options.packBytes = 0; // object by object here; PackTest installs from packs
    const Manifest first = Publisher::release(options).manifest;

    Nginx nginx(dir / "server");
    ScopedEnv updates("ZIRN_UPDATES", nginx.baseURL());
    ScopedEnv home("ZIRN_GAME_DIR", (dir / "home").string());

    runLauncher(1);
    EXPECT_EQ(describeTree(dir / "home/ZIRN.app"), describeTree(app)) << "contents, modes and links";
    const std::map<std::string, std::int64_t> firstSent = nginx.objectsSent();
    EXPECT_EQ(firstSent, objectsOf(first)) << "every object once, as large as the manifest says";
    EXPECT_EQ(total(firstSent), first.download);

    // Build 2: a few bytes into the middle of the large file, and one small file rewritten.
    const fs::path terrain = app / "Contents/Resources/terrain.pak";
    std::string content = readFile(terrain);
    content.insert(content.size() / 2, "a new path through the marsh");
    writeFile(terrain, content);
    writeFile(app / "Contents/Resources/credits.txt", prose(2500));
    options.build = 2;
    const Manifest second = Publisher::release(options).manifest;

    runLauncher(2);
    EXPECT_EQ(describeTree(dir / "home/ZIRN.app"), describeTree(app));
    std::map<std::string, std::int64_t> changed;
    const std::map<std::string, std::int64_t> before = objectsOf(first);
    for (const auto& [name, packed] : objectsOf(second))
        if (!before.contains(name))
            changed[name] = packed;
    // Each changed file comes as the patch from its file of build 1, smaller than its new objects.
    std::map<std::string, std::int64_t> patches;
    for (const Manifest::Patch& patch : second.patches.value_or(std::vector<Manifest::Patch>{}))
        patches[patch.sha256] = patch.size;
    EXPECT_EQ(patches.size(), 2u);
    const std::map<std::string, std::int64_t> secondSent = nginx.objectsSent();
    EXPECT_EQ(secondSent, patches) << "exactly the patches from build 1's files";
    EXPECT_LE(changed.size(), 4u);
    EXPECT_LT(total(secondSent), total(changed)) << "the objects build 1 didn't have";

    // Build 3 without patches: exactly the objects build 2 didn't have.
    content.insert(content.size() / 3, "a ford across the river");
    writeFile(terrain, content);
    options.build = 3;
    options.patchFromBuilds = 0;
    const Manifest third = Publisher::release(options).manifest;
    EXPECT_FALSE(third.patches.has_value());
    runLauncher(3);
    EXPECT_EQ(describeTree(dir / "home/ZIRN.app"), describeTree(app));
    changed.clear();
    const std::map<std::string, std::int64_t> ofSecond = objectsOf(second);
    for (const auto& [name, packed] : objectsOf(third))
        if (!ofSecond.contains(name))
            changed[name] = packed;
    const std::map<std::string, std::int64_t> thirdSent = nginx.objectsSent();
    EXPECT_EQ(thirdSent, changed) << "exactly the objects build 2 didn't have";
    EXPECT_LE(changed.size(), 3u);
    EXPECT_LT(total(thirdSent), 3 * std::int64_t(smallChunks.maximum))
        << "of " << third.download << " bytes in the build";
}

// A beta channel and a staged rollout, published by zirn-publish and served by nginx, reach the
// players they are meant for; after a halt and a rollback every launcher ends on the same build.
TEST(PublishEndToEnd, ABetaAndAStagedRolloutReachTheirPlayersAndARollbackGathersThemAgain) {
    ensureQtApp();
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path app = dir / "ZIRN.app";
    makeBundle(app);
    Publisher::Options options;
    options.key = fs::path(std::getenv("ZIRN_TEST_KEYS")) / "test-release-key.pem";
    options.app = app;
    options.out = dir / "server";
    options.chunks = smallChunks;
    const auto publish = [&](std::int64_t build, std::optional<std::string> channel,
                             std::optional<std::int64_t> percent) {
        writeFile(app / "Contents/Resources/build.txt", "build " + std::to_string(build) + "\n");
        options.build = build;
        options.channel = std::move(channel);
        options.rolloutPercent = percent;
        return Publisher::release(options).manifest;
    };
    publish(1, std::nullopt, std::nullopt);
    publish(2, "beta", std::nullopt);
    publish(3, std::nullopt, 30);
    const std::vector<std::string> rolledOut = describeTree(app);

    Nginx nginx(dir / "server");
    ScopedEnv updates("ZIRN_UPDATES", nginx.baseURL());
    // Each player: a game home, settings of its own with a launcher id in or out of build 3's share,
    // and whether it follows the beta.
    struct Player {
        const char* name;
        bool inShare;
        std::optional<std::string> channel;
        std::int64_t build;
    };
    const std::vector<Player> players = {
        {"live player", false, std::nullopt, 1},
        {"beta player", false, "beta", 2},
        {"player in the rollout's share", true, std::nullopt, 3},
    };
    const auto check = [&](const Player& player, std::int64_t expected) {
        SCOPED_TRACE(player.name);
        ScopedEnv home("ZIRN_GAME_DIR", (dir / "homes" / player.name).string());
        ScopedEnv config("XDG_CONFIG_HOME", (dir / "settings" / player.name).string());
        std::string id;
        for (int i = 0; id.empty(); ++i) {
            const std::string candidate = Sha256::hex(std::to_string(i)).substr(0, 32);
            if (RolloutShare::selects(candidate, 3, 30) == player.inShare)
                id = candidate;
        }
        QSettings settings = UserSettings::open();
        settings.setValue("launcherId", QString::fromStdString(id));
        settings.sync();
        ChannelSetting::write(player.channel);
        runLauncher(expected);
    };
    for (const Player& player : players)
        check(player, player.build);
    EXPECT_EQ(describeTree(dir / "homes/player in the rollout's share/ZIRN.app"), rolledOut)
        << "build 3 as published";

    // A bad report: the rollout halted, a new player in its share stays on build 1, those on build
    // 3 keep it; the rollback of build 1's content as build 4 then reaches everyone but the beta,
    // whose build 2 it passes too.
    Rollout::rollout({dir / "server", options.key, std::nullopt, std::nullopt, {}});
    check({"another player in the share", true, std::nullopt, 1}, 1);
    check(players[2], 3);
    Rollback::rollback({dir / "server", options.key, 1, 4});
    for (const Player& player : players)
        check(player, 4);
    EXPECT_EQ(describeTree(dir / "homes/player in the rollout's share/ZIRN.app"),
              describeTree(dir / "homes/live player/ZIRN.app"));
}
