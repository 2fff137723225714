#include <string>

#include <gtest/gtest.h>

#include "LauncherRun.h"
#include "PublishFixture.h"
#include "ServeFixture.h"
#include "TempDir.h"
#include "manifest/KeyList.h"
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

    // Once the live build expires, a release must expire too.
    r = run(publish("release --key " + quoted(dir / "b.pem") + release + " --build 3"));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("give release --expires DAYS"), std::string::npos) << r.output;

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

    // A rollback takes an expiry of its own, not the earlier build's.
    r = run(publish("rollback " + quoted(server) + " --key " + quoted(dir / "b.pem") + " --to 1"));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("give rollback --expires DAYS"), std::string::npos) << r.output;
    r = run(
        publish("rollback " + quoted(server) + " --key " + quoted(dir / "b.pem") + " --to 1 --expires 30"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(rootedRun(nginx.baseURL(), dir / "home"), "[launcher] ready: Up to date Build 3");

    // Another root key doesn't verify the list.
    r = run(publish("verify " + quoted(server) + " --root-key-public " + a));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("mac/keys.json: The update server's list of release keys isn't signed"),
              std::string::npos)
        << r.output;
}
