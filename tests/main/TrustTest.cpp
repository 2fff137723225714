#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LauncherRun.h"
#include "QtApp.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "TestServer.h"
#include "manifest/LauncherError.h"
#include "manifest/UtcTime.h"
#include "tools/publish/ReleaseKey.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t day = 86400;

const fs::path keysFolder = ZIRN_SOURCE_KEYS;

// The root key the test launcher is built with, a second release key beside the built-in test key
// (A), and a key that is neither.
struct Keys {
    TempDir dir;
    ReleaseKey root = ReleaseKey::load(keysFolder / "test-root-key.pem");
    ReleaseKey b = ReleaseKey::generate(dir / "b.pem");
    ReleaseKey stranger = ReleaseKey::generate(dir / "stranger.pem");
    std::string a = TestKeys::publicKey();
};

std::string keyList(std::int64_t version, std::int64_t expires, const std::vector<std::string>& keys) {
    std::string json = "{\"version\":" + std::to_string(version) + ",\"expires\":\"" +
                       UtcTime::format(expires) + "\",\"releaseKeys\":[";
    for (std::size_t i = 0; i < keys.size(); ++i)
        json += (i ? ",\"" : "\"") + keys[i] + "\"";
    return json + "]}\n";
}

// What the server offers: a key list (none: 404) and a manifest, each signed as given.
struct Offer {
    std::optional<std::string> keys;
    std::function<std::string(std::string_view)> signKeys;
    Manifest manifest;
    std::function<std::string(std::string_view)> signManifest;
    bool keysSignature = true;
};

void serve(TestServer& server, const Offer& offer) {
    if (offer.keys) {
        server.set("/mac/keys.json", {200, *offer.keys});
        if (offer.keysSignature)
            server.set("/mac/keys.json.sig", {200, offer.signKeys(*offer.keys) + "\n"});
        else
            server.remove("/mac/keys.json.sig");
    } else {
        server.remove("/mac/keys.json");
        server.remove("/mac/keys.json.sig");
    }
    const std::string bytes = offer.manifest.toJSON();
    server.set("/mac/latest.json", {200, bytes});
    server.set("/mac/latest.json.sig", {200, offer.signManifest(bytes) + "\n"});
}

Manifest build(std::int64_t number, std::optional<std::int64_t> expires) {
    Manifest m = ReleaseFixture::manifest(number);
    if (expires)
        m.expires = UtcTime::format(*expires);
    return m;
}

// Every file in the home with its content.
std::map<std::string, std::string> contentOf(const fs::path& home) {
    std::map<std::string, std::string> content;
    for (const auto& entry : fs::recursive_directory_iterator(home))
        content[fs::relative(entry.path(), home).string()] =
            entry.is_regular_file() ? readFile(entry.path()) : std::string("<folder>");
    return content;
}

class Trust : public ::testing::Test {
protected:
    Keys keys;
    TestServer server;
    TempDir home;
    const std::int64_t now = UtcTime::now();

    std::function<std::string(std::string_view)> by(const ReleaseKey& key) {
        return [&key](std::string_view bytes) { return key.signBase64(bytes); };
    }
    std::function<std::string(std::string_view)> byA() {
        return [](std::string_view bytes) { return TestKeys::signBase64(bytes); };
    }
    Offer listed(std::int64_t version, const std::vector<std::string>& releaseKeys, std::int64_t number,
                 std::function<std::string(std::string_view)> signManifest) {
        return {keyList(version, now + 30 * day, releaseKeys), by(keys.root), build(number, now + 7 * day),
                std::move(signManifest)};
    }
    // A run that must take the offer: ready on its build.
    void take(const Offer& offer) {
        serve(server, offer);
        const LauncherRun run = runLauncher("--headless", server.baseURL(), home.path());
        ASSERT_EQ(run.exitCode, 0) << run.lines.join("\n").toStdString();
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.last().toStdString(),
                  "[launcher] ready: Up to date Build " + std::to_string(offer.manifest.build));
    }
    // A run that must refuse the offer with `sentence`, changing nothing in the home.
    void refuse(const Offer& offer, const std::string& sentence) {
        serve(server, offer);
        const bool installed = fs::exists(home / "installed.json");
        const auto before = contentOf(home.path());
        const LauncherRun run = runLauncher("--headless", server.baseURL(), home.path());
        // A game already installed stays playable, as after any failed check.
        EXPECT_EQ(run.exitCode, installed ? 0 : 1);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_NE(run.lines.last().toStdString().find(sentence), std::string::npos)
            << run.lines.join("\n").toStdString();
        EXPECT_EQ(contentOf(home.path()), before);
        // A repair meets the same refusal: it repaired nothing, whatever it can still play.
        const LauncherRun repair = runLauncher("--repair", server.baseURL(), home.path());
        EXPECT_EQ(repair.exitCode, 1) << repair.lines.join("\n").toStdString();
        EXPECT_EQ(contentOf(home.path()), before);
    }
};

} // namespace

// Each attack against a launcher built with a root key, each from the state the attacker finds.
TEST_F(Trust, RefusesEachAttack) {
    struct Case {
        const char* name;
        std::vector<std::function<Offer()>> before; // offers taken first
        std::function<Offer()> attack;
        std::string sentence;
    };
    // The launcher's own refusals as it words them; the key list's reader words its own.
    const std::string notSigned = Manifest::notSigned().message;
    const auto v2WithB = [&] { return listed(2, {keys.b.publicKeyBase64()}, 2, by(keys.b)); };
    const std::vector<Case> cases = {
        {"a manifest signed by a revoked key",
         {[&] { return listed(1, {keys.a}, 1, byA()); }, v2WithB},
         [&] { return listed(2, {keys.b.publicKeyBase64()}, 3, byA()); },
         notSigned},
        {"an old list replayed",
         {v2WithB},
         [&] { return listed(1, {keys.a}, 3, byA()); },
         Wording::keysOlder(1, 2)},
        {"another list under a version already accepted",
         {v2WithB},
         [&] { return listed(2, {keys.a}, 3, byA()); },
         Wording::keysReplaced(2)},
        {"an expired list",
         {},
         [&] {
             Offer offer = listed(1, {keys.a}, 1, byA());
             offer.keys = keyList(1, now - day, {keys.a});
             return offer;
         },
         Wording::keysExpired(now - day)},
        {"a list signed by another key",
         {},
         [&] {
             Offer offer = listed(1, {keys.a}, 1, byA());
             offer.signKeys = by(keys.stranger);
             return offer;
         },
         "isn't signed by ZIRN's root key"},
        {"a list without its signature",
         {},
         [&] {
             Offer offer = listed(1, {keys.a}, 1, byA());
             offer.keysSignature = false;
             return offer;
         },
         Wording::keysUnsigned()},
        {"a list with no keys", {}, [&] { return listed(1, {}, 1, byA()); }, "names no release key"},
        {"keys in another encoding",
         {},
         [&] {
             return listed(1, {"d1b4c7e2a9f00b3c5e6d7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4"}, 1, byA());
         },
         "44 characters of Base64"},
        {"an expired manifest",
         {},
         [&] {
             Offer offer = listed(1, {keys.a}, 1, byA());
             offer.manifest.expires = UtcTime::format(now - day);
             return offer;
         },
         Wording::updateExpired(now - day)},
        {"a manifest that names no expiry",
         {},
         [&] {
             Offer offer = listed(1, {keys.a}, 1, byA());
             offer.manifest.expires.reset();
             return offer;
         },
         Wording::updateWithoutExpiry()},
        {"the built-in key after a list without it",
         {[&] { return listed(1, {keys.b.publicKeyBase64()}, 1, by(keys.b)); }},
         [&] { return listed(1, {keys.b.publicKeyBase64()}, 2, byA()); },
         notSigned},
        {"the built-in key when the server drops the list",
         {[&] { return listed(1, {keys.b.publicKeyBase64()}, 1, by(keys.b)); }},
         [&] {
             return Offer{std::nullopt, {}, build(2, now + day), byA()};
         },
         notSigned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home.path());
        fs::create_directories(home.path());
        for (const auto& offer : c.before)
            take(offer());
        refuse(c.attack(), c.sentence);
    }
}

// With no game installed (a new machine, or the game removed), a build lower than one the launcher
// took is refused all the same.
TEST_F(Trust, NoRollbackAfterTheGameIsRemoved) {
    take(listed(1, {keys.a}, 5, byA()));
    fs::remove(home / "installed.json");
    fs::remove_all(home / "ZIRN.app");
    refuse(listed(1, {keys.a}, 3, byA()), "offers build 3, older than build 5 that this launcher has taken");
    take(listed(1, {keys.a}, 5, byA()));
}

// A list that never ends is cut off at 64 KiB; the check fails and the home is left as it was.
TEST_F(Trust, AKeyListThatNeverEnds) {
    take(listed(1, {keys.a}, 1, byA()));
    Offer offer = listed(2, {keys.a}, 2, byA());
    serve(server, offer);
    TestServer::Reply endless{200, std::string(1 << 20, ' ')};
    endless.trickleBlock = 16 * 1024;
    endless.tricklePause = std::chrono::milliseconds(5);
    server.set("/mac/keys.json", endless);
    const auto before = contentOf(home.path());
    const LauncherRun run = runLauncher("--headless", server.baseURL(), home.path());
    EXPECT_EQ(run.exitCode, 0); // the installed game stays playable
    ASSERT_FALSE(run.lines.empty());
    EXPECT_TRUE(run.lines.last().startsWith("[launcher] ready: ")) << run.lines.join("\n").toStdString();
    EXPECT_NE(run.lines.last().toStdString(), "[launcher] ready: Up to date Build 2");
    EXPECT_EQ(contentOf(home.path()), before);
}

// The whole rotation: A alone, then A and B, releases by B, then B alone; A is refused from then.
TEST_F(Trust, RotatesFromOneKeyToAnother) {
    const std::string b = keys.b.publicKeyBase64();
    take(Offer{std::nullopt, {}, build(1, now + day), byA()}); // before any list: the built-in key
    take(listed(1, {keys.a}, 2, byA()));
    take(listed(2, {keys.a, b, b}, 3, by(keys.b))); // a key listed twice counts once
    take(listed(2, {keys.a, b, b}, 4, byA()));
    take(listed(3, {b}, 5, by(keys.b)));
    refuse(listed(3, {b}, 6, byA()), "isn't signed by ZIRN's release key");
    // The server may stop offering the list: the accepted one stays in force.
    take(Offer{std::nullopt, {}, build(6, now + day), by(keys.b)});
    // Ten minutes of clock difference are allowed.
    Offer late = listed(3, {b}, 7, by(keys.b));
    late.manifest.expires = UtcTime::format(now - 5 * 60);
    take(late);
}

// A damaged record of what was trusted counts as none: the built-in key, no highest build.
TEST_F(Trust, ADamagedRecordStartsAgain) {
    take(listed(1, {keys.b.publicKeyBase64()}, 4, by(keys.b)));
    writeFile(home / "trust.json", "{\"keys\": 7}");
    take(Offer{std::nullopt, {}, build(4, now + day), byA()});
    EXPECT_NE(readFile(home / "trust.json").find("\"highestBuild\":4"), std::string::npos);
}

// A launcher built without a root key asks for exactly what it always did, and needs no expiry.
TEST_F(Trust, ALauncherWithoutARootKeyAsksForNoList) {
    serve(server, listed(1, {keys.b.publicKeyBase64()}, 1, byA()));
    Manifest plain = build(1, std::nullopt);
    ReleaseFixture::publish(server, plain);
    const LauncherRun run = runLauncher("--headless", server.baseURL(), home.path(), {}, ZIRN_PLAIN_LAUNCHER);
    ASSERT_EQ(run.exitCode, 0) << run.lines.join("\n").toStdString();
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/mac/latest.json", "/mac/latest.json.sig"}));
    EXPECT_FALSE(fs::exists(home / "trust.json"));
}

// A channel's build passes the same checks as the live one, and a launcher that leaves the channel
// keeps it without taking the live build below it for a rollback.
TEST_F(Trust, AChannelsBuildIsCheckedAsTheLiveOneAndLeavingItIsNoRollback) {
    take(listed(1, {keys.a}, 10, byA()));
    const auto serveBeta = [&](std::int64_t number, std::optional<std::int64_t> expires,
                               const ReleaseKey* key) {
        Manifest beta = build(number, expires);
        beta.channel = "beta";
        const std::string bytes = beta.toJSON();
        server.set("/mac/channels/beta/latest.json", {200, bytes});
        server.set("/mac/channels/beta/latest.json.sig",
                   {200, (key ? key->signBase64(bytes) : TestKeys::signBase64(bytes)) + "\n"});
    };
    {
        ScopedEnv channel("ZIRN_CHANNEL", "beta");
        serveBeta(12, now - 2 * day, nullptr);
        refuse(listed(1, {keys.a}, 10, byA()), Wording::updateExpired(now - 2 * day));
        serveBeta(12, now + day, &keys.stranger);
        refuse(listed(1, {keys.a}, 10, byA()), Manifest::notSigned().message);
        serveBeta(12, now + day, nullptr);
        serve(server, listed(1, {keys.a}, 10, byA()));
        const LauncherRun run = runLauncher("--headless", server.baseURL(), home.path());
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.last().toStdString(), "[launcher] ready: Up to date Build 12");
    }
    // Off the channel: build 12 stays while the live build is 10, and build 11 goes live later.
    serveBeta(13, now + day, nullptr);
    serve(server, listed(1, {keys.a}, 10, byA()));
    const LauncherRun run = runLauncher("--headless", server.baseURL(), home.path());
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.last().toStdString(), "[launcher] ready: Up to date Build 12");
    take(listed(1, {keys.a}, 13, byA()));
}
