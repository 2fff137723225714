/*
 * Checks that the verifier reports each kind of damage to a published tree, with the same lines
 * whether it reads the directory or fetches over HTTP. Published builds a tree with two releases
 * and picks out objects worth damaging; each case damages a fresh one, serves it if needed, and
 * compares the problem lines by their beginnings. A second test watches how the objects are
 * fetched and which exit statuses the command-line tool gives.
 */
#include <functional>

#include <gtest/gtest.h>

#include "PublishFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "TestServer.h"
#include "manifest/Manifest.h"
#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/ReleaseKey.h"
#include "tools/publish/ServerTree.h"
#include "tools/publish/Verifier.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

// Two builds: the live one and one in the history whose objects differ.
struct Published {
    TempDir dir;
    Manifest live;
    std::map<std::string, ManifestObjects::Object> objects; // of the live build
    std::string plain, packed, onlyOld; // object names: stored as is, as DEFLATE, of build 1 only

    // Changing credits.txt between the two releases makes their objects differ. The names are
    // collected from the signed results, because they come from content digests and can't be
    // written into the cases.
    Published() {
        makeBundle(dir / "ZIRN.app");
        Publisher::release(releaseOptions(dir.path(), 1));
        writeFile(dir / "ZIRN.app/Contents/Resources/credits.txt", prose(5000));
        Publisher::release(releaseOptions(dir.path(), 2));
        live = Manifest::fromJSON(readFile(dir / "server/mac/latest.json"));
        objects = ManifestObjects::byName(live);
        const auto old =
            ManifestObjects::byName(Manifest::fromJSON(readFile(dir / "server/mac/builds/1.json")));
        // Any object that fits will do, so the last match wins. The size limit matters to the case
        // that cuts `plain` down to 100 bytes: a smaller object could be left unchanged or even
        // grow.
        for (const auto& [name, object] : objects) {
            if (!object.deflate && object.size > 1000)
                plain = name;
            if (object.deflate)
                packed = name;
        }
        for (const auto& [name, object] : old)
            if (!objects.contains(name))
                onlyOld = name;
    }
    fs::path server() const { return dir / "server"; }
};

// Serves every file under `root` as it is, and nothing else.
void serve(TestServer& http, const fs::path& root) {
    // The tree is read once, here, so damage done on disk afterwards wouldn't be served.
    for (const auto& [path, content] : treeOf(root))
        http.set("/" + path, {200, content});
}

} // namespace

TEST(PublishVerify, FindsEveryDamageOnDiskAndOverHttp) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* name;
        // Gets the options too, because some cases change what is asked of the verifier rather
        // than the tree.
        std::function<void(Published&, Verifier::Options&)> damage;
        std::function<Names(const Published&)> expected; // how each problem line starts
    };
    const auto none = [](const Published&) { return Names{}; };
    const std::string key = TestKeys::publicKey();
    const std::vector<Case> cases = {
        {"intact", [](Published&, Verifier::Options&) {}, none},
        {"no live manifest",
         [](Published& p, Verifier::Options&) { fs::remove(p.server() / "mac/latest.json"); },
         [](const Published&) { return Names{"mac/latest.json: missing"}; }},
        {"no signature",
         [](Published& p, Verifier::Options&) { fs::remove(p.server() / "mac/latest.json.sig"); },
         [](const Published&) { return Names{"mac/latest.json.sig: missing"}; }},
        {"signature of other bytes",
         [](Published& p, Verifier::Options&) {
             // A well-formed signature by the right key, only over different bytes, so it is the
             // verification that fails and not the decoding.
             writeFile(p.server() / "mac/latest.json.sig", TestKeys::signBase64("other bytes"));
         },
         [&](const Published&) {
             return Names{"mac/latest.json.sig: doesn't verify against the key " + key};
         }},
        {"signed by another key than the launcher's",
         [](Published& p, Verifier::Options& o) {
             // The tree stays intact and only the key it is checked against changes. The expected
             // text stops before the key, which is new on each run.
             o.publicKey = ReleaseKey::generate(p.dir / "other.pem").publicKeyBase64();
         },
         [](const Published&) { return Names{"mac/latest.json.sig: doesn't verify against the key "}; }},
        {"gzip copy of other bytes",
         [](Published& p, Verifier::Options&) {
             // The manifest and its signature are replaced together, so the signature still
             // verifies and build 1's history still matches. Only the gzip copy is left holding
             // build 2's bytes.
             fs::copy_file(p.server() / "mac/builds/1.json", p.server() / "mac/latest.json",
                           fs::copy_options::overwrite_existing);
             fs::copy_file(p.server() / "mac/builds/1.json.sig", p.server() / "mac/latest.json.sig",
                           fs::copy_options::overwrite_existing);
         },
         [](const Published&) {
             return Names{"mac/latest.json.gz: doesn't hold the bytes of mac/latest.json"};
         }},
        {"object missing", [](Published& p, Verifier::Options&) { fs::remove(p.server() / p.plain); },
         [](const Published& p) { return Names{p.plain + ": missing (build 2, Contents/"}; }},
        {"object cut short",
         [](Published& p, Verifier::Options&) { fs::resize_file(p.server() / p.plain, 100); },
         [](const Published& p) { return Names{p.plain + ": has 100 bytes, the manifest says "}; }},
        {"object under a wrong name",
         [](Published& p, Verifier::Options&) {
             std::string content = readFile(p.server() / p.plain);
             // Flips one bit and keeps the length, so a size check passes and only the digest
             // gives the damage away.
             content[content.size() / 2] ^= 1;
             writeFile(p.server() / p.plain, content);
         },
         [](const Published& p) { return Names{p.plain + ": its content hashes to "}; }},
        {"object not DEFLATE though named so",
         [](Published& p, Verifier::Options&) {
             // Keeps the length, so the size still agrees with the manifest. The bytes can't be
             // DEFLATE: the low bits of 0xff announce a block of the reserved type 3.
             writeFile(p.server() / p.packed, std::string(fs::file_size(p.server() / p.packed), '\xff'));
         },
         [](const Published& p) { return Names{p.packed + ": isn't raw DEFLATE"}; }},
        {"DEFLATE object stored plain",
         [](Published& p, Verifier::Options&) {
             // Cuts off the two characters of ".z" and stores the unpacked content under the
             // remaining name. The content is right, but the manifest names the packed object, so
             // that one counts as missing.
             const std::string object = p.packed.substr(0, p.packed.size() - 2);
             writeFile(p.server() / object, inflateRaw(readFile(p.server() / p.packed)));
             fs::remove(p.server() / p.packed);
         },
         [](const Published& p) { return Names{p.packed + ": missing"}; }},
        {"older build's object missing, not asked for",
         [](Published& p, Verifier::Options&) { fs::remove(p.server() / p.onlyOld); }, none},
        {"older build's object missing, with --all",
         [](Published& p, Verifier::Options& o) {
             // The same damage as in the case before, which expects no problem; only `all` makes
             // the verifier look at build 1's objects.
             fs::remove(p.server() / p.onlyOld);
             o.all = true;
         },
         [](const Published& p) { return Names{p.onlyOld + ": missing (build 1, Contents/"}; }},
        {"live build's history differs",
         [](Published& p, Verifier::Options&) {
             fs::copy_file(p.server() / "mac/builds/1.json", p.server() / "mac/builds/2.json",
                           fs::copy_options::overwrite_existing);
         },
         [](const Published&) { return Names{"mac/builds/2.json: differs from mac/latest.json"}; }},
    };
    for (const Case& c : cases) {
        for (const bool http : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (http ? " over HTTP" : " on disk"));
            Published p;
            Verifier::Options options{p.server().string()};
            // The order matters: the damage needs the options to exist, and it has to be done
            // before serve reads the tree.
            c.damage(p, options);
            TestServer server;
            if (http) {
                serve(server, p.server());
                // Replaces the location alone, so a key or `all` set by the damage stays in force.
                options.where = server.baseURL();
            }
            const Verifier::Outcome outcome = Verifier::verify(options);
            const Names expected = c.expected(p);
            // Stops here on a wrong count, since the loop below indexes both lists.
            ASSERT_EQ(outcome.problems.size(), expected.size()) << ::testing::PrintToString(outcome.problems);
            for (std::size_t i = 0; i < expected.size(); ++i)
                EXPECT_TRUE(outcome.problems[i].starts_with(expected[i])) << outcome.problems[i];
            if (expected.empty()) {
                EXPECT_EQ(outcome.signer, key) << "the key the tree records";
                // Only the live build's objects are counted, each once, even though build 1 is in
                // the history.
                EXPECT_EQ(outcome.objects, std::int64_t(p.objects.size()));
            }
        }
    }
}

TEST(PublishVerify, FetchesOnUpToEightConnectionsAndAnswersWithItsExitStatus) {
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    // Gives far more objects than the eight connections can take at once, so the limit is really
    // reached for. The second argument differs for each file to keep the contents from collapsing
    // into a single object.
    for (int i = 0; i < 30; ++i)
        writeFile(dir / ("ZIRN.app/Contents/Resources/part" + std::to_string(i)), randomBytes(3000, 100 + i));
    Publisher::release(releaseOptions(dir.path(), 1));
    const Manifest live = Manifest::fromJSON(readFile(dir / "server/mac/latest.json"));
    const auto objects = ManifestObjects::byName(live);

    TestServer http;
    // Only objects are held back, by 40 ms each. Without the delay a request could be answered
    // before the next one starts, and the overlap measured below would depend on luck.
    for (const auto& [path, content] : treeOf(dir / "server"))
        http.set("/" + path, {200, content,
                              path.starts_with("mac/files/") ? std::chrono::milliseconds(40)
                                                             : std::chrono::milliseconds(0)});
    const Verifier::Outcome outcome = Verifier::verify({http.baseURL()});
    EXPECT_EQ(outcome.problems, std::vector<std::string>{});
    EXPECT_EQ(outcome.objects, std::int64_t(objects.size()));
    EXPECT_LE(http.maxInFlight(), 8);
    // Eight is a hard limit, while the lower bound of six leaves some room for timing.
    EXPECT_GE(http.maxInFlight(), 6) << "objects are fetched side by side";
    // Counted before the tool runs below, which send further requests to the same server.
    std::size_t fetched = 0;
    for (const std::string& path : http.paths())
        fetched += path.starts_with("/mac/files/");
    EXPECT_EQ(fetched, objects.size()) << "each object once";

    const std::string tool = quoted(ZIRN_PUBLISH) + " verify ";
    const CommandResult intact = run(tool + http.baseURL() + " --public-key " + TestKeys::publicKey(), false);
    EXPECT_EQ(intact.status, 0) << intact.output;
    EXPECT_TRUE(intact.output.starts_with("Intact: " + std::to_string(objects.size()) + " objects"))
        << intact.output;

    const std::string lost = ServerLayout::object(live.files.front().sha256, live.files.front().deflate);
    // The object goes from the server and from the disk, so both rounds of the loop can expect the
    // same output.
    http.remove("/" + lost);
    fs::remove(dir / "server" / lost);
    for (const std::string& where : {http.baseURL(), quoted(dir / "server")}) {
        const CommandResult damaged = run(tool + where, false);
        // Status 1 means that the tree was checked and has problems, as opposed to 0 for an intact
        // one and 2 for arguments that can't be used.
        EXPECT_EQ(damaged.status, 1);
        EXPECT_TRUE(damaged.output.starts_with(lost + ": missing (build 1, " + live.files.front().path +
                                               ")\n1 problem in "))
            << damaged.output;
    }
    // The tree is still damaged at this point, yet the status is 2 and not 1: the malformed key is
    // refused first.
    const CommandResult badKey = run(tool + quoted(dir / "server") + " --public-key short");
    EXPECT_EQ(badKey.status, 2);
    EXPECT_NE(badKey.output.find("--public-key takes the 44 characters"), std::string::npos) << badKey.output;
}
