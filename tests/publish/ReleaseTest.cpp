#include <map>
#include <set>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "PublishFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "manifest/Manifest.h"
#include "manifest/Sha256.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/ReleaseReport.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

fs::path testKey() {
    return fs::path(std::getenv("ZIRN_TEST_KEYS")) / "test-release-key.pem";
}

Publisher::Options options(const TempDir& dir, std::int64_t build) {
    Publisher::Options o;
    o.key = testKey();
    o.app = dir / "ZIRN.app";
    o.out = dir / "server";
    o.build = build;
    o.date = "2026-12-16";
    o.chunks = smallChunks;
    return o;
}

Manifest published(const fs::path& server) {
    return Manifest::verified(readFile(server / "mac/latest.json"), readFile(server / "mac/latest.json.sig"),
                              TestKeys::publicKey());
}

std::set<std::string> namesIn(const fs::path& directory) {
    std::set<std::string> names;
    if (fs::exists(directory))
        for (const auto& entry : fs::directory_iterator(directory))
            names.insert(entry.path().filename().string());
    return names;
}

std::map<std::string, std::pair<std::int64_t, long>> objectTimes(const fs::path& files) {
    std::map<std::string, std::pair<std::int64_t, long>> times;
    for (const std::string& name : namesIn(files)) {
        struct stat info {};
        ::stat((files / name).c_str(), &info);
        times[name] = {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    }
    return times;
}

std::string publishCommand(const TempDir& dir, std::int64_t build) {
    return quoted(ZIRN_PUBLISH) + " release --key " + quoted(testKey()) + " --app " +
           quoted(dir / "ZIRN.app") + " --out " + quoted(dir / "server") + " --build " +
           std::to_string(build) + " --date 2026-12-16 --min-chunk 4K --avg-chunk 16K --max-chunk 64K";
}

} // namespace

TEST(PublishRelease, PublishesASignedManifestOfTheWholeBundle) {
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    writeFile(dir / "notes.md", "## Build 3\n\n- **New:** the river turns twice.\n");
    Publisher::Options o = options(dir, 3);
    o.notes = dir / "notes.md";
    o.minimumLauncher = 2;
    Publisher::release(o);

    const std::string sig = readFile(dir / "server/mac/latest.json.sig");
    EXPECT_TRUE(sig.ends_with("=\n")) << "Base64 and a newline";
    const Manifest m = published(dir / "server");
    EXPECT_EQ(m.build, 3);
    EXPECT_EQ(m.minimumLauncher, 2);
    EXPECT_EQ(m.date, "2026-12-16");
    EXPECT_EQ(m.app, "ZIRN.app");
    EXPECT_EQ(m.notes, readFile(dir / "notes.md"));
    EXPECT_EQ(m.directories,
              (std::vector<std::string>{"Contents", "Contents/MacOS", "Contents/Resources",
                                        "Contents/Resources/Saves", "Contents/Resources/Saves/Empty"}));
    EXPECT_EQ(m.links, (std::vector<Manifest::Link>{{"Contents/Assets", "Resources"},
                                                    {"Contents/Dangling", "nowhere/at all"},
                                                    {"Contents/MacOS/lore", "../Resources/lore.txt"}}));

    std::map<std::string, Manifest::File> byPath;
    for (const Manifest::File& f : m.files)
        byPath[f.path] = f;
    EXPECT_EQ(byPath.size(), 7u);
    EXPECT_TRUE(byPath.at("Contents/MacOS/ZIRN").executable);
    EXPECT_FALSE(byPath.at("Contents/Info.plist").executable);
    EXPECT_TRUE(byPath.at("Contents/Resources/world.pak").chunks.has_value());
    EXPECT_GT(byPath.at("Contents/Resources/world.pak").chunks->size(), 4u);
    EXPECT_FALSE(byPath.at("Contents/Info.plist").chunks.has_value()) << "below the minimum: travels whole";

    const fs::path files = dir / "server/mac/files";
    std::int64_t size = 0;
    std::map<std::string, std::int64_t> objects;
    for (const Manifest::File& f : m.files) {
        SCOPED_TRACE(f.path);
        const std::string content = readFile(dir / "ZIRN.app" / f.path);
        EXPECT_EQ(f.size, std::int64_t(content.size()));
        EXPECT_EQ(f.sha256, Sha256::hex(content));
        EXPECT_EQ(fileContent(files, f), content);
        size += f.size;
        std::vector<Manifest::Piece> pieces =
            f.chunks ? *f.chunks : std::vector<Manifest::Piece>{{f.sha256, f.size, f.deflate, f.packed}};
        for (const Manifest::Piece& p : pieces) {
            const std::string object = objectContent(files, p.sha256, p.deflate);
            EXPECT_EQ(Sha256::hex(object), p.sha256) << "an object hashes to its name";
            EXPECT_EQ(p.size, std::int64_t(object.size()));
            EXPECT_EQ(p.packed,
                      std::int64_t(fs::file_size(files / (p.deflate ? p.sha256 + ".z" : p.sha256))));
            objects[p.deflate ? p.sha256 + ".z" : p.sha256] = p.packed;
        }
    }
    EXPECT_TRUE(byPath.at("Contents/Resources/credits.txt").deflate);
    EXPECT_TRUE(byPath.at("Contents/Resources/lore.txt").chunks->front().deflate);
    EXPECT_FALSE(byPath.at("Contents/Resources/world.pak").chunks->front().deflate);
    EXPECT_EQ(m.size, size);
    std::int64_t download = 0;
    std::set<std::string> names;
    for (const auto& [name, packed] : objects) {
        download += packed;
        names.insert(name);
    }
    EXPECT_EQ(m.download, download) << "packed over distinct objects";
    for (const Manifest::Pack& pack : m.packs.value_or(std::vector<Manifest::Pack>{}))
        names.insert(pack.sha256); // small objects once more together, stored as they are
    EXPECT_EQ(namesIn(files), names) << "exactly the named objects, no temporary files";
    EXPECT_EQ(namesIn(dir / "server/mac"),
              (std::set<std::string>{"builds", "files", "latest.json", "latest.json.gz", "latest.json.sig"}));
    // The copy a web server sends to clients that accept gzip holds the very bytes signed.
    EXPECT_EQ(gunzip(readFile(dir / "server/mac/latest.json.gz")), readFile(dir / "server/mac/latest.json"));
}

TEST(PublishRelease, ARerunRewritesNothingAndSignsTheSameBytes) {
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    const CommandResult first = run(publishCommand(dir, 1));
    ASSERT_EQ(first.status, 0) << first.output;
    const Manifest one = published(dir / "server");
    const auto times = objectTimes(dir / "server/mac/files");

    // Another process: chunk boundaries and deflate choices do not depend on the run.
    const CommandResult second = run(publishCommand(dir, 2));
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find(" 0 new objects written"), std::string::npos) << second.output;
    Manifest two = published(dir / "server");
    EXPECT_EQ(two.build, 2);
    two.build = 1;
    EXPECT_EQ(two, one);
    EXPECT_EQ(objectTimes(dir / "server/mac/files"), times);

    // The same build with the same content again changes nothing at all.
    const std::string manifest = readFile(dir / "server/mac/latest.json");
    const auto tree = treeOf(dir / "server");
    const CommandResult third = run(publishCommand(dir, 2));
    ASSERT_EQ(third.status, 0) << third.output;
    EXPECT_NE(third.output.find("already live"), std::string::npos) << third.output;
    EXPECT_EQ(readFile(dir / "server/mac/latest.json"), manifest);
    EXPECT_EQ(treeOf(dir / "server"), tree);
    EXPECT_EQ(objectTimes(dir / "server/mac/files"), times);
}

TEST(PublishRelease, ASmallChangeWritesOnlyTheChangedChunks) {
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    const Publisher::Result first = Publisher::release(options(dir, 1));

    const fs::path pak = dir / "ZIRN.app/Contents/Resources/world.pak";
    std::string content = readFile(pak);
    content.insert(content.size() / 2, "a patch of new ground");
    writeFile(pak, content);
    const Publisher::Result second = Publisher::release(options(dir, 2));

    EXPECT_LE(second.objectsWritten, 2) << "of " << second.objects << " objects";
    EXPECT_LT(second.bytesWritten, 3 * std::int64_t(smallChunks.maximum));
    EXPECT_EQ(published(dir / "server").build, 2);
    EXPECT_GT(first.objectsWritten, 10);
}

TEST(PublishRelease, RefusesInputThatCannotMakeARelease) {
    struct Case {
        const char* name;
        std::string app;                            // bundle directory name
        std::function<void(const fs::path&)> spoil; // applied to a good bundle
        std::string message;
    };
    const std::vector<Case> cases = {
        {"named pipe", "ZIRN.app",
         [](const fs::path& app) { ::mkfifo((app / "Contents/pipe").c_str(), 0644); },
         "\"Contents/pipe\" in the bundle is a named pipe"},
        {"name that isn't UTF-8", "ZIRN.app",
         [](const fs::path& app) { writeFile(app / "Contents/\xff.dat", "x"); }, "isn't UTF-8"},
        {"installed.json", "installed.json", nullptr, "can't be called \"installed.json\""},
        {"staging", "staging", nullptr, "can't be called \"staging\""},
        {"previous.app", "previous.app", nullptr, "can't be called \"previous.app\""},
        {"ends in .new", "ZIRN.app.new", nullptr, "can't be called \"ZIRN.app.new\""},
        {"ends in .part", "ZIRN.part", nullptr, "can't be called \"ZIRN.part\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        makeBundle(dir / c.app);
        if (c.spoil)
            c.spoil(dir / c.app);
        Publisher::Options o = options(dir, 1);
        o.app = dir / c.app;
        try {
            Publisher::release(o);
            ADD_FAILURE() << "published";
        } catch (const PublishError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(dir / "server")) << "nothing is written";
    }
}

TEST(PublishRelease, RefusesABuildOlderThanTheOneOnTheServer) {
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    Publisher::release(options(dir, 5));
    const std::string manifest = readFile(dir / "server/mac/latest.json");
    EXPECT_THROW(Publisher::release(options(dir, 4)), PublishError);
    EXPECT_EQ(readFile(dir / "server/mac/latest.json"), manifest);
    EXPECT_NO_THROW(Publisher::release(options(dir, 5))) << "the same build may be published again";
}

TEST(PublishRelease, CommandLineReportsErrorsInASentence) {
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    ::mkfifo((dir / "ZIRN.app/Contents/pipe").c_str(), 0644);
    const CommandResult withPipe = run(publishCommand(dir, 1));
    EXPECT_EQ(withPipe.status, 1);
    EXPECT_EQ(withPipe.output,
              "zirn-publish: \"Contents/pipe\" in the bundle is a named pipe; a bundle may hold only "
              "directories, regular files and symbolic links.\n");

    const CommandResult missing = run(quoted(ZIRN_PUBLISH) + " release --app " + quoted(dir / "ZIRN.app"));
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(missing.output.starts_with("zirn-publish: release needs --key, --app, --build and --out.\n"))
        << missing.output;

    std::string withBadSize = publishCommand(dir, 1);
    withBadSize.replace(withBadSize.find("--max-chunk 64K"), 15, "--max-chunk 4X");
    const CommandResult badSize = run(withBadSize);
    EXPECT_EQ(badSize.status, 2);
    EXPECT_NE(badSize.output.find("--max-chunk takes a size"), std::string::npos) << badSize.output;

    const CommandResult keygen = run(quoted(ZIRN_PUBLISH) + " keygen " + quoted(dir / "k.pem"), false);
    EXPECT_EQ(keygen.status, 0);
    EXPECT_EQ(keygen.output.size(), 45u) << "the public key and a newline: " << keygen.output;
    EXPECT_EQ(run(quoted(ZIRN_PUBLISH) + " keygen " + quoted(dir / "k.pem")).status, 1);
}

// The sizes zirn-publish prints read as the launcher shows them: whole megabytes of 1024² bytes,
// rounded down, below a gibibyte, then gigabytes with one decimal.
TEST(PublishRelease, SizesReadAsTheLauncherWritesThem) {
    const std::vector<std::pair<std::int64_t, std::string>> sizes = {
        {0, "0 MB"},
        {1, "1 MB"},
        {(std::int64_t(123) << 20) - 1, "122 MB"},
        {std::int64_t(123) << 20, "123 MB"},
        {(std::int64_t(1) << 30) - 1, "1023 MB"},
        {std::int64_t(3) << 29, "1.5 GB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(megabytesText(bytes), text) << bytes;
}
