#include <string>

#include <gtest/gtest.h>

#include "LauncherRun.h"
#include "PublishFixture.h"
#include "ServeFixture.h"
#include "TempDir.h"
#include "manifest/KeyList.h"
#include "manifest/Manifest.h"
#include "manifest/ServerLayout.h"
#include "manifest/UtcTime.h"
#include "tools/publish/ReleaseKey.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

const fs::path rootKey = fs::path(ZIRN_SOURCE_DIR) / "tests/keys/test-root-key.pem";

std::string publish(const std::string& arguments) {
    return quoted(ZIRN_PUBLISH) + " " + arguments;
}

// The launcher built with the test root key (ZIRN_LAUNCHER_BINARY here), run unattended; its last
// line.
std::string rootedRun(const std::string& updates, const fs::path& home) {
    const LauncherRun run = runLauncher("--headless", updates, home);
    return run.lines.isEmpty() ? std::string() : run.lines.last().toStdString();
}

} // namespace

// A studio's whole rotation with zirn-publish, each step taken by a launcher built with the root
// key: a release that expires, the first list, a second key, a release signed by it, the first key
// revoked, a refresh; and what zirn-publish refuses on the way.
TEST(PublishKeys, TheRotationAsAStudioRunsIt) {
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    const fs::path server = dir / "server";
    const std::string a = ReleaseKey::load(releaseKey()).publicKeyBase64();
    const std::string b = ReleaseKey::generate(dir / "b.pem").publicKeyBase64();
    const std::string rootPublic = ReleaseKey::load(rootKey).publicKeyBase64();
    const std::string release = " --app " + quoted(dir / "ZIRN.app") + " --out " + quoted(server);

    CommandResult r =
        run(publish("release --key " + quoted(releaseKey()) + release + " --build 1 --expires 30"));
    ASSERT_EQ(r.status, 0) << r.output;
    r = run(publish("keys " + quoted(server) + " --root-key " + quoted(rootKey) + " --release-key " + a +
                    " --expires 90"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Published version 1 of the list of release keys"), std::string::npos)
        << r.output;
    r = run(publish("verify " + quoted(server) + " --root-key-public " + rootPublic));
    EXPECT_EQ(r.status, 0) << r.output;

    ServeFixture::Nginx nginx(server);
    EXPECT_EQ(rootedRun(nginx.baseURL(), dir / "home"), "[launcher] ready: Up to date Build 1");

    r = run(publish("keys " + quoted(server) + " --root-key " + quoted(rootKey) + " --release-key " + a +
                    " --release-key " + b + " --expires 90"));
    ASSERT_EQ(r.status, 0) << r.output;
    r = run(
        publish("release --key " + quoted(dir / "b.pem") + release + " --build 2 --new-key --expires 30"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(rootedRun(nginx.baseURL(), dir / "home"), "[launcher] ready: Up to date Build 2");

    // A list that leaves out the live build's key is refused; one without the old key is not.
    r = run(publish("keys " + quoted(server) + " --root-key " + quoted(rootKey) + " --release-key " + a +
                    " --expires 90"));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("No key of the new list signed the live manifest"), std::string::npos)
        << r.output;
    r = run(publish("keys " + quoted(server) + " --root-key " + quoted(rootKey) + " --release-key " + b +
                    " --expires 90"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(KeyList::fromJSON(readFile(server / ServerLayout::keys)).version, 3);

    // A refresh renews the live build's expiry; verify tells that it ends within a week.
    const std::string before = readFile(server / ServerLayout::latest);
    r = run(publish("refresh " + quoted(server) + " --key " + quoted(dir / "b.pem") + " --expires 3"));
    ASSERT_EQ(r.status, 0) << r.output;
    const Manifest refreshed = Manifest::fromJSON(readFile(server / ServerLayout::latest));
    Manifest earlier = Manifest::fromJSON(before);
    earlier.expires = refreshed.expires;
    EXPECT_EQ(refreshed, earlier) << "the same build but for its expiry";
    EXPECT_LE(*UtcTime::parse(*refreshed.expires) - UtcTime::now(), 3 * 86400);
    r = run(publish("verify " + quoted(server) + " --root-key-public " + rootPublic));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("mac/latest.json expires on " + *refreshed.expires + ", within 7 days"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(rootedRun(nginx.baseURL(), dir / "home"), "[launcher] ready: Up to date Build 2");

    // Without --expires, a release and a rollback over an expiring build are given the days the live
    // build was given last (3 by the refresh), never the earlier build's expiry nor none.
    const auto expiresIn = [&server] {
        const Manifest live = Manifest::fromJSON(readFile(server / ServerLayout::latest));
        return live.expires ? *UtcTime::parse(*live.expires) - UtcTime::now() : -1;
    };
    r = run(publish("release --key " + quoted(dir / "b.pem") + release + " --build 3"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_GT(expiresIn(), 3 * 86400 - 600);
    EXPECT_LE(expiresIn(), 3 * 86400);
    r = run(publish("rollback " + quoted(server) + " --key " + quoted(dir / "b.pem") + " --to 1"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(", in 3 days as build 3 was given (--expires DAYS gives another period)\n"),
              std::string::npos)
        << r.output;
    EXPECT_GT(expiresIn(), 3 * 86400 - 600);
    EXPECT_EQ(rootedRun(nginx.baseURL(), dir / "home"), "[launcher] ready: Up to date Build 4");
    r = run(
        publish("rollback " + quoted(server) + " --key " + quoted(dir / "b.pem") + " --to 2 --expires 30"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_GT(expiresIn(), 30 * 86400 - 600);
    EXPECT_EQ(rootedRun(nginx.baseURL(), dir / "home"), "[launcher] ready: Up to date Build 5");

    // Another root key doesn't verify the list.
    r = run(publish("verify " + quoted(server) + " --root-key-public " + a));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("mac/keys.json: The update server's list of release keys isn't signed"),
              std::string::npos)
        << r.output;
}

// A rotation done in the wrong order: a release signed by a key the list doesn't name is refused
// with the keys command that lists it, which runs as printed; plain verify (no root key) finds a
// live build that no listed key signed.
TEST(PublishKeys, AKeyTheListLacksIsRefusedAndVerifyFindsIt) {
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    const fs::path server = dir / "server";
    const std::string a = ReleaseKey::load(releaseKey()).publicKeyBase64();
    const std::string b = ReleaseKey::generate(dir / "b.pem").publicKeyBase64();
    const std::string release = " --app " + quoted(dir / "ZIRN.app") + " --out " + quoted(server);
    ASSERT_EQ(
        run(publish("release --key " + quoted(releaseKey()) + release + " --build 1 --expires 30")).status,
        0);
    ASSERT_EQ(run(publish("keys " + quoted(server) + " --root-key " + quoted(rootKey) + " --release-key " +
                          a + " --expires 90"))
                  .status,
              0);
    CommandResult r = run(publish("verify " + quoted(server)));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("The signature of mac/keys.json was not checked: that needs the root key, "
                            "--root-key-public ROOT.\n"),
              std::string::npos)
        << r.output;

    const auto before = treeOf(server);
    const std::string withB = "release --key " + quoted(dir / "b.pem") + release + " --build 2 --new-key";
    r = run(publish(withB));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("(public key " + b + ") isn't in mac/keys.json (version 1)"), std::string::npos)
        << r.output;
    EXPECT_EQ(treeOf(server), before) << "nothing written";
    const std::size_t at = r.output.find("zirn-publish keys ");
    ASSERT_NE(at, std::string::npos) << r.output;
    std::string keys = r.output.substr(at, r.output.find('\n', at) - at);
    EXPECT_EQ(keys, "zirn-publish keys " + server.string() + " --root-key ROOTKEYFILE --release-key " + a +
                        " --release-key " + b + " --expires DAYS");
    keys.replace(keys.find("ROOTKEYFILE"), 11, quoted(rootKey));
    keys.replace(keys.find("DAYS"), 4, "90");
    r = run(quoted(ZIRN_PUBLISH) + keys.substr(std::string("zirn-publish").size()));
    ASSERT_EQ(r.status, 0) << r.output;
    r = run(publish(withB));
    ASSERT_EQ(r.status, 0) << r.output;

    // A list naming only A while B signed the live build, as a hand-made upload might leave it.
    KeyList onlyA{3, UtcTime::now() + 86400, {a}};
    writeFile(server / ServerLayout::keys, onlyA.toJSON());
    writeFile(server / ServerLayout::keysSignature,
              ReleaseKey::load(rootKey).signBase64(onlyA.toJSON()) + "\n");
    r = run(publish("verify " + quoted(server)));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(
        r.output.find("mac/latest.json: not signed by any key of mac/keys.json (version 3), so launchers "
                      "built with the root key refuse it\n"),
        std::string::npos)
        << r.output;
}

TEST(PublishKeys, KeygenOfARootKeyNamesTheRootKeySetting) {
    TempDir dir;
    const CommandResult root = run(publish("keygen --root " + quoted(dir / "root.pem")));
    ASSERT_EQ(root.status, 0) << root.output;
    const std::string key = ReleaseKey::load(dir / "root.pem").publicKeyBase64();
    EXPECT_NE(root.output.find("-DZIRN_ROOT_KEY=" + key + "\n"), std::string::npos) << root.output;
    EXPECT_EQ(root.output.find("ZIRN_PUBLIC_KEY"), std::string::npos) << root.output;
    const CommandResult release = run(publish("keygen " + quoted(dir / "release.pem")));
    ASSERT_EQ(release.status, 0) << release.output;
    EXPECT_NE(release.output.find("-DZIRN_PUBLIC_KEY="), std::string::npos) << release.output;
    EXPECT_EQ(release.output.find("ZIRN_ROOT_KEY"), std::string::npos) << release.output;
}
