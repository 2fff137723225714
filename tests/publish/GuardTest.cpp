#include <functional>

#include <gtest/gtest.h>
#include <unistd.h>

#include "PublishFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "manifest/Manifest.h"
#include "tools/publish/BinaryPlist.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/ReleaseKey.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

const std::string plistHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";

// What plistlib writes for {CFBundleIdentifier, CFBundleExecutable, CFBundleName "Vale of Corrim ü",
// LSItems [1, 2]} in the binary form.
const std::string binaryPlist(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd4\x01\x02\x03\x04\x05\x06\x07\x08\x5f\x10\x12\x43\x46\x42\x75\x6e\x64"
    "\x6c\x65\x45\x78\x65\x63\x75\x74\x61\x62\x6c\x65\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65\x49\x64\x65"
    "\x6e\x74\x69\x66\x69\x65\x72\x5c\x43\x46\x42\x75\x6e\x64\x6c\x65\x4e\x61\x6d\x65\x57\x4c\x53\x49\x74\x65"
    "\x6d\x73\x54\x5a\x49\x52\x4e\x5f\x10\x17\x63\x6f\x6d\x2e\x7a\x69\x72\x6e\x2e\x76\x61\x6c\x65\x2d\x6f\x66"
    "\x2d\x63\x6f\x72\x72\x69\x6d\x6f\x10\x10\x00\x56\x00\x61\x00\x6c\x00\x65\x00\x20\x00\x6f\x00\x66\x00\x20"
    "\x00\x43\x00\x6f\x00\x72\x00\x72\x00\x69\x00\x6d\x00\x20\x00\xfc\xa2\x09\x0a\x10\x01\x10\x02\x08\x11\x26"
    "\x3b\x48\x50\x55\x6f\x92\x95\x97\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x0b\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x99",
    196);

} // namespace

TEST(PublishGuards, RefuseWhatWouldHarmLaunchersAndWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&, Publisher::Options&)> prepare;
        std::string message;
    };
    const auto plist = [](const TempDir& dir, const std::string& body) {
        writeFile(dir / "ZIRN.app/Contents/Info.plist", plistHead + body + "</dict></plist>\n");
    };
    const std::vector<Case> cases = {
        {"same build, other content",
         [](const TempDir& dir, Publisher::Options& o) {
             writeFile(dir / "ZIRN.app/Contents/Resources/credits.txt", "a fix players never get");
             o.build = 5;
         },
         "Build 5 is already live with other content"},
        {"same build, other notes",
         [](const TempDir& dir, Publisher::Options& o) {
             writeFile(dir / "notes.md", "New notes");
             o.notes = dir / "notes.md";
             o.build = 5;
         },
         "other release notes"},
        {"lower build", [](const TempDir&, Publisher::Options& o) { o.build = 4; }, "already offers build 5"},
        {"another key",
         [](const TempDir& dir, Publisher::Options& o) {
             ReleaseKey::generate(dir / "other.pem");
             o.key = dir / "other.pem";
         },
         "signed with the key " + TestKeys::publicKey()},
        {"no Info.plist",
         [](const TempDir& dir, Publisher::Options&) { fs::remove(dir / "ZIRN.app/Contents/Info.plist"); },
         "The bundle has no Contents/Info.plist"},
        {"Info.plist not a property list",
         [](const TempDir& dir, Publisher::Options&) {
             writeFile(dir / "ZIRN.app/Contents/Info.plist", "{}");
         },
         "isn't a property list macOS can read"},
        {"no CFBundleExecutable",
         [&](const TempDir& dir, Publisher::Options&) {
             plist(dir, "<key>CFBundleIdentifier</key><string>com.zirn.vale-of-corrim</string>");
         },
         "has no CFBundleExecutable"},
        {"no CFBundleIdentifier",
         [&](const TempDir& dir, Publisher::Options&) {
             plist(dir, "<key>CFBundleExecutable</key><string>ZIRN</string>");
         },
         "has no CFBundleIdentifier"},
        {"executable missing",
         [](const TempDir& dir, Publisher::Options&) { fs::remove(dir / "ZIRN.app/Contents/MacOS/ZIRN"); },
         "executable Contents/MacOS/ZIRN (CFBundleExecutable in Contents/Info.plist) is missing"},
        {"executable not executable",
         [](const TempDir& dir, Publisher::Options&) {
             fs::permissions(dir / "ZIRN.app/Contents/MacOS/ZIRN", fs::perms(0644));
         },
         "isn't marked executable"},
        {"another bundle identifier",
         [](const TempDir&, Publisher::Options& o) { o.expectBundleId = "com.other.game"; },
         "identifier is com.zirn.vale-of-corrim, not com.other.game"},
        {"notes are a directory",
         [](const TempDir& dir, Publisher::Options& o) {
             fs::create_directory(dir / "notes");
             o.notes = dir / "notes";
         },
         "aren't a file"},
        {"notes missing", [](const TempDir& dir, Publisher::Options& o) { o.notes = dir / "notes.md"; },
         "Couldn't open the release notes "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        makeBundle(dir / "ZIRN.app");
        Publisher::release(releaseOptions(dir.path(), 5));
        const auto before = treeOf(dir / "server");
        Publisher::Options o = releaseOptions(dir.path(), 6);
        c.prepare(dir, o);
        try {
            Publisher::release(o);
            ADD_FAILURE() << "published";
        } catch (const Refusal& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(treeOf(dir / "server"), before) << "nothing is written";
    }
}

TEST(PublishGuards, ANewKeyIsTakenWhenAskedForAndNamesTheOldOne) {
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    Publisher::release(releaseOptions(dir.path(), 1));
    const ReleaseKey other = ReleaseKey::generate(dir / "other.pem");
    Publisher::Options o = releaseOptions(dir.path(), 2);
    o.key = dir / "other.pem";
    o.newKey = true;
    const Publisher::Result result = Publisher::release(o);
    EXPECT_TRUE(result.keyChanged);
    EXPECT_EQ(result.previousKey, TestKeys::publicKey());
    EXPECT_EQ(Manifest::verified(readFile(dir / "server/mac/latest.json"),
                                 readFile(dir / "server/mac/latest.json.sig"), other.publicKeyBase64())
                  .build,
              2);
    // From now on the new key is the live one: the old key is refused in turn.
    EXPECT_THROW(Publisher::release(releaseOptions(dir.path(), 3)), Refusal);
    o.build = 3;
    o.newKey = false;
    EXPECT_FALSE(Publisher::release(o).keyChanged);
}

TEST(PublishGuards, ReadsBinaryPropertyLists) {
    ASSERT_TRUE(BinaryPlist::is(binaryPlist));
    const auto strings = BinaryPlist::strings(binaryPlist);
    EXPECT_EQ(strings.at("CFBundleIdentifier"), "com.zirn.vale-of-corrim");
    EXPECT_EQ(strings.at("CFBundleExecutable"), "ZIRN");
    EXPECT_EQ(strings.at("CFBundleName"), "Vale of Corrim \xc3\xbc");
    EXPECT_FALSE(strings.contains("LSItems"));
    EXPECT_THROW(BinaryPlist::strings(binaryPlist.substr(0, 150)), PublishError);
    EXPECT_THROW(BinaryPlist::strings(binaryPlist.substr(0, 60) + std::string(136, '\xff')), PublishError);

    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    writeFile(dir / "ZIRN.app/Contents/Info.plist", binaryPlist);
    EXPECT_NO_THROW(Publisher::release(releaseOptions(dir.path(), 1)));
    writeFile(dir / "ZIRN.app/Contents/Info.plist", binaryPlist.substr(0, 150));
    EXPECT_THROW(Publisher::release(releaseOptions(dir.path(), 2)), Refusal);
}

TEST(PublishGuards, CommandLineTakesEachOptionOnceAndHelpsEveryCommand) {
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    const std::string tool = quoted(ZIRN_PUBLISH);
    for (const std::string command : {"keygen", "release", "report", "verify", "prune"}) {
        SCOPED_TRACE(command);
        const CommandResult help = run(tool + " " + command + " --help");
        EXPECT_EQ(help.status, 0) << help.output;
        EXPECT_TRUE(help.output.starts_with("Usage:\n  zirn-publish " + command + " ")) << help.output;
        EXPECT_EQ(help.output.find("zirn-publish keygen", 0), command == "keygen" ? 9u : std::string::npos);
    }
    const std::string release = tool + " release --key " + quoted(releaseKey()) + " --out " +
                                quoted(dir / "server") + " --date 2026-12-16";

    const CommandResult twice = run(release + " --app " + quoted(dir / "ZIRN.app") + " --build 1 --build 2");
    EXPECT_EQ(twice.status, 2);
    EXPECT_TRUE(twice.output.starts_with("zirn-publish: --build is given twice; give it once.\n"))
        << twice.output;
    EXPECT_FALSE(fs::exists(dir / "server"));

    // The bundle named from inside it, and with a trailing slash.
    const CommandResult inside =
        run("cd " + quoted(dir / "ZIRN.app") + " && " + release + " --app . --build 1");
    EXPECT_EQ(inside.status, 0) << inside.output;
    EXPECT_NE(inside.output.find("Published build 1 of ZIRN.app"), std::string::npos) << inside.output;
    const CommandResult slash = run(release + " --app " + quoted(dir / "ZIRN.app") + "/ --build 2");
    EXPECT_EQ(slash.status, 0) << slash.output;
    EXPECT_NE(slash.output.find("Published build 2 of ZIRN.app"), std::string::npos) << slash.output;
    EXPECT_NE(slash.output.find("from build 1 "), std::string::npos)
        << "the report follows: " << slash.output;

    const CommandResult lower = run(release + " --app " + quoted(dir / "ZIRN.app") + " --build 1");
    EXPECT_EQ(lower.status, 2) << "a refusal: " << lower.output;
    EXPECT_TRUE(lower.output.starts_with("zirn-publish: The server directory already offers build 2"))
        << lower.output;

    if (::geteuid() != 0) { // permissions don't stop root
        fs::create_directory(dir / "ZIRN.app/Contents/Locked");
        fs::permissions(dir / "ZIRN.app/Contents/Locked", fs::perms::none);
        const CommandResult locked = run(release + " --app " + quoted(dir / "ZIRN.app") + " --build 3");
        fs::permissions(dir / "ZIRN.app/Contents/Locked", fs::perms::owner_all);
        EXPECT_EQ(locked.status, 1);
        EXPECT_NE(
            locked.output.find("Couldn't read the directory " + (dir / "ZIRN.app/Contents/Locked").string()),
            std::string::npos)
            << locked.output;
    }
}
