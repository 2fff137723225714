#include <gtest/gtest.h>
#include <sys/stat.h>

#include "PublishFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "manifest/LauncherError.h"
#include "manifest/Manifest.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ReleaseKey.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

const std::string manifestBytes =
    R"({"build":2,"date":"d","minimumLauncher":1,"app":"ZIRN.app","size":0,"download":0,"notes":"",)"
    R"("directories":[],"files":[],"links":[]})";

// The public key as OpenSSL derives it from the private key file: the last 32 bytes of the DER
// SubjectPublicKeyInfo, in Base64.
std::string opensslPublicKey(const fs::path& keyFile) {
    const CommandResult result =
        run("openssl pkey -in " + quoted(keyFile) + " -pubout -outform DER | tail -c 32 | base64");
    EXPECT_EQ(result.status, 0) << result.output;
    std::string key = result.output;
    while (!key.empty() && key.back() == '\n')
        key.pop_back();
    return key;
}

std::string refusal(const fs::path& keyFile) {
    try {
        ReleaseKey::load(keyFile);
    } catch (const PublishError& e) {
        return e.what();
    }
    return "loaded";
}

} // namespace

TEST(ReleaseKey, KeygenWritesAPrivateKeyThatOpenSslReads) {
    TempDir dir;
    const mode_t previous = ::umask(0);
    const ReleaseKey key = ReleaseKey::generate(dir / "release.pem");
    ::umask(previous);

    EXPECT_EQ(fs::status(dir / "release.pem").permissions(), fs::perms(0600));
    EXPECT_TRUE(readFile(dir / "release.pem").starts_with("-----BEGIN PRIVATE KEY-----\n"));
    const std::string publicKey = key.publicKeyBase64();
    EXPECT_EQ(publicKey.size(), 44u);
    EXPECT_EQ(opensslPublicKey(dir / "release.pem"), publicKey);
    const std::string signature = key.signBase64(manifestBytes);
    EXPECT_EQ(Manifest::verified(manifestBytes, signature, publicKey).build, 2);
}

TEST(ReleaseKey, KeygenNeverReplacesAFile) {
    TempDir dir;
    writeFile(dir / "release.pem", "the studio's only copy");
    EXPECT_THROW(ReleaseKey::generate(dir / "release.pem"), PublishError);
    EXPECT_EQ(readFile(dir / "release.pem"), "the studio's only copy");
    // Not even one made a moment ago by keygen itself.
    const std::string first = ReleaseKey::generate(dir / "new.pem").publicKeyBase64();
    EXPECT_THROW(ReleaseKey::generate(dir / "new.pem"), PublishError);
    EXPECT_EQ(ReleaseKey::load(dir / "new.pem").publicKeyBase64(), first);
}

TEST(ReleaseKey, SignsWithKeysMadeByOpenSsl) {
    TempDir dir;
    ASSERT_EQ(run("openssl genpkey -algorithm ed25519 -out " + quoted(dir / "studio.pem")).status, 0);
    const ReleaseKey key = ReleaseKey::load(dir / "studio.pem");
    EXPECT_EQ(key.publicKeyBase64(), opensslPublicKey(dir / "studio.pem"));
    EXPECT_EQ(Manifest::verified(manifestBytes, key.signBase64(manifestBytes), key.publicKeyBase64()).build,
              2);

    // The repository's test key is such a key, and the launcher's tests trust its public half.
    const ReleaseKey testKey =
        ReleaseKey::load(fs::path(std::getenv("ZIRN_TEST_KEYS")) / "test-release-key.pem");
    EXPECT_EQ(testKey.publicKeyBase64(), TestKeys::publicKey());
    EXPECT_NO_THROW(
        Manifest::verified(manifestBytes, testKey.signBase64(manifestBytes), TestKeys::publicKey()));
}

TEST(ReleaseKey, RefusesFilesThatAreNotAnEd25519Key) {
    TempDir dir;
    ASSERT_EQ(
        run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + quoted(dir / "ec.pem"))
            .status,
        0);
    ASSERT_EQ(run("openssl genpkey -algorithm ed25519 -aes-128-cbc -pass pass:secret -out " +
                  quoted(dir / "locked.pem"))
                  .status,
              0);
    writeFile(dir / "text.pem", "not a key\n");
    EXPECT_NE(refusal(dir / "ec.pem").find("Ed25519"), std::string::npos) << refusal(dir / "ec.pem");
    EXPECT_NE(refusal(dir / "locked.pem").find("passphrase"), std::string::npos)
        << refusal(dir / "locked.pem");
    EXPECT_NE(refusal(dir / "text.pem").find("isn't a PEM private key"), std::string::npos);
    EXPECT_THROW(ReleaseKey::load(dir / "missing.pem"), std::system_error);
}
