/*
 * Publishes a small app bundle into a server tree in a temporary directory, both by calling
 * Publisher::release and by running the zirn-publish command, and checks what is refused, what
 * goes through and what is said. Tests of a refusal usually publish a good build first, since a
 * live build is what the next one is compared with, then change the bundle or the options and try
 * again. Snapshots from treeOf, taken before and after, show that a refusal leaves the server tree
 * as it was. Builds in one tree depend on each other: a number that was refused is still free, and
 * a number that was published is the new lower bound.
 */
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>
#include <unistd.h>

#include "PublishFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "manifest/Manifest.h"
#include "tools/publish/BinaryPlist.h"
#include "tools/publish/Bundle.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/ReleaseKey.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

// Leaves both the plist and its dict open, so whatever is appended has to end with </dict></plist>
// to make a complete property list.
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

// Each case starts from its own tree with build 5 live, puts one obstacle in the way of build 6,
// and expects a Refusal with the case's text and a server tree equal to the one before. A new
// guard needs only a new row in the table.
TEST(PublishGuards, RefuseWhatWouldHarmLaunchersAndWriteNothing) {
    struct Case {
        const char* name;
        // Runs after build 5 is live and after the options for build 6 are filled in, so it may
        // change the bundle on disk, the options or both. A case that sets o.build replaces the 6.
        std::function<void(const TempDir&, Publisher::Options&)> prepare;
        // A part of the refusal's text, not the whole of it. The word SERVER stands for the server
        // root, whose path is known only once the case's temporary directory exists. A message
        // that ends in SERVER must also be the end of the refusal.
        std::string message;
    };
    // Overwrites the whole Info.plist, so a key left out of body is truly absent. The cases about
    // a missing CFBundleExecutable or CFBundleIdentifier give only the other key.
    const auto plist = [](const TempDir& dir, const std::string& body) {
        writeFile(dir / "ZIRN.app/Contents/Info.plist", plistHead + body + "</dict></plist>\n");
    };
    // The rows that capture by reference use the plist lambda above, which lives as long as this
    // table. Each row breaks one thing and leaves the rest valid, so that an earlier check doesn't
    // refuse the bundle for another reason.
    const std::vector<Case> cases = {
        {"same build, other content",
         [](const TempDir& dir, Publisher::Options& o) {
             // The bundle now differs from the one published as build 5, and the number goes back
             // to 5: one build number may not stand for two contents.
             writeFile(dir / "ZIRN.app/Contents/Resources/credits.txt", "a fix players never get");
             o.build = 5;
         },
         "Build 5 is already live with other content"},
        {"same build, other notes",
         [](const TempDir& dir, Publisher::Options& o) {
             // Here the bundle is the same as the live one and only the notes differ, which is
             // enough for the number 5 to be refused.
             writeFile(dir / "notes.md", "New notes");
             o.notes = dir / "notes.md";
             o.build = 5;
         },
         "other release notes"},
        {"lower build", [](const TempDir&, Publisher::Options& o) { o.build = 4; }, "already offers build 5"},
        {"another key",
         [](const TempDir& dir, Publisher::Options& o) {
             // A freshly generated key can't be the one that signed build 5, and o.newKey isn't
             // set. The refusal has to name the public key of the live build, so the publisher can
             // tell which key file is wanted.
             ReleaseKey::generate(dir / "other.pem");
             o.key = dir / "other.pem";
         },
         "signed with the key " + TestKeys::publicKey()},
        {"no Info.plist",
         [](const TempDir& dir, Publisher::Options&) { fs::remove(dir / "ZIRN.app/Contents/Info.plist"); },
         "The bundle has no Contents/Info.plist"},
        {"Info.plist not a property list",
         [](const TempDir& dir, Publisher::Options&) {
             // The file exists but holds no property list, so this case gets past the check for a
             // missing file and fails in the parsing.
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
             // 0644 has no execute bit for owner, group or others. The file is still there, which
             // sets this case apart from the missing executable above.
             fs::permissions(dir / "ZIRN.app/Contents/MacOS/ZIRN", fs::perms(0644));
         },
         "isn't marked executable"},
        {"another bundle identifier",
         [](const TempDir&, Publisher::Options& o) { o.expectBundleId = "com.other.game"; },
         "identifier is com.zirn.vale-of-corrim, not com.other.game"},
        {"notes are a directory",
         [](const TempDir& dir, Publisher::Options& o) {
             // The path exists, so a test of existence alone would let it through; the next case
             // covers a path where nothing exists.
             fs::create_directory(dir / "notes");
             o.notes = dir / "notes";
         },
         "aren't a file"},
        {"notes missing", [](const TempDir& dir, Publisher::Options& o) { o.notes = dir / "notes.md"; },
         "Couldn't open the release notes "},
        {"link to an absolute path",
         [](const TempDir& dir, Publisher::Options&) {
             // An absolute target leaves the bundle whatever it names. With one such link the
             // message must use the singular throughout: \"1 symbolic link\", \"leads\" and \"its
             // target\".
             fs::create_symlink("/etc/passwd", dir / "ZIRN.app/Contents/Resources/passwd");
         },
         "1 symbolic link in the bundle leads outside it, to what a player's Mac may hold there or not:\n"
         "  Contents/Resources/passwd -> /etc/passwd\nMake its target a relative path inside the bundle, or "
         "give --allow-external-links to publish it as it is."},
        {"link climbing out of the bundle",
         [](const TempDir& dir, Publisher::Options&) {
             // From Contents/Resources, \"..\" is Contents, \"../..\" is ZIRN.app, \"../../..\" is
             // the folder holding the bundle, and the fourth step goes one higher. The links are
             // created in the opposite order to the one the message lists them in, so the list
             // can't simply follow creation.
             fs::create_symlink("../../../../outside", dir / "ZIRN.app/Contents/Resources/outside");
             fs::create_symlink("../../../../../elsewhere", dir / "ZIRN.app/Contents/MacOS/elsewhere");
         },
         "2 symbolic links in the bundle lead outside it, to what a player's Mac may hold there or not:\n"
         "  Contents/MacOS/elsewhere -> ../../../../../elsewhere\n"
         "  Contents/Resources/outside -> ../../../../outside\nMake each target a relative path inside the "
         "bundle, or give --allow-external-links to publish them as they are."},
        {"link climbing out through another link",
         [](const TempDir& dir, Publisher::Options&) {
             // Top lies in Contents, so its target \"..\" is ZIRN.app itself, which is still
             // inside. The second link goes from Resources to Contents, through Top to ZIRN.app,
             // and then one up, out of the bundle. Judged by its text alone, \"../Top/..\" would
             // come back to Contents and look harmless, so links on the way have to be followed.
             // Only \"through\" may be listed.
             fs::create_symlink("..", dir / "ZIRN.app/Contents/Top");
             fs::create_symlink("../Top/..", dir / "ZIRN.app/Contents/Resources/through");
         },
         "\n  Contents/Resources/through -> ../Top/..\nMake its target"},
        {"bundle not named .app",
         [](const TempDir& dir, Publisher::Options& o) {
             // Only the folder's name changes. The options must follow the rename, or the release
             // would fail for want of a bundle instead of for its name.
             fs::rename(dir / "ZIRN.app", dir / "ZIRN");
             o.app = dir / "ZIRN";
         },
         "is called \"ZIRN\", and macOS starts a bundle only when its folder's name ends in .app; rename it "
         "to ZIRN.app and give that to --app."},
        {"bundle identifier other than the live build's",
         [&](const TempDir& dir, Publisher::Options&) {
             // Both keys are given, so the checks for a missing key pass and the comparison with
             // the live build's identifier is what refuses.
             plist(dir, "<key>CFBundleIdentifier</key><string>com.zirn.another-game</string>"
                        "<key>CFBundleExecutable</key><string>ZIRN</string>");
         },
         "The bundle's identifier (CFBundleIdentifier) is com.zirn.another-game, but the live build 5 has "
         "com.zirn.vale-of-corrim: macOS would take the update for another app"},
        {"expected bundle identifier other than the live build's",
         [&](const TempDir& dir, Publisher::Options& o) {
             // The bundle has the very identifier that o.expectBundleId asks for, and is refused
             // all the same: agreeing with the expected one doesn't replace the consent that
             // o.newBundleId gives.
             plist(dir, "<key>CFBundleIdentifier</key><string>com.zirn.another-game</string>"
                        "<key>CFBundleExecutable</key><string>ZIRN</string>");
             o.expectBundleId = "com.zirn.another-game";
         },
         "give --new-bundle-id if you mean to change it."},
        {"--out the mac folder",
         [](const TempDir& dir, Publisher::Options& o) { o.out = dir / "server/mac"; },
         "is the mac folder of a server tree, and a release there would start another tree inside it that no "
         "launcher reads; give the server root: --out SERVER"},
        {"--out the objects' folder",
         [](const TempDir& dir, Publisher::Options& o) { o.out = dir / "server/mac/files"; },
         "lies inside the server tree SERVER, and a release there would start another tree that no launcher "
         "reads; give the server root: --out SERVER"},
        {"--out a new folder inside the tree",
         [](const TempDir& dir, Publisher::Options& o) { o.out = dir / "server/mac/builds/next/"; },
         "/server/mac/builds/next/ lies inside the server tree SERVER, and a release there would start "
         "another "
         "tree that no launcher reads; give the server root: --out SERVER"},
    };
    // Everything is rebuilt for each case, because prepare leaves the bundle broken and some cases
    // move or delete parts of it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        makeBundle(dir / "ZIRN.app");
        // Must come before the snapshot and before prepare: the guards on build number, key and
        // identifier need a live build 5 to compare with, and it has to be made from the unbroken
        // bundle.
        Publisher::release(releaseOptions(dir.path(), 5));
        const auto before = treeOf(dir / "server");
        // 6 is above the live 5, so unless the case changes it, the number is no reason for a
        // refusal.
        Publisher::Options o = releaseOptions(dir.path(), 6);
        c.prepare(dir, o);
        try {
            Publisher::release(o);
            // This records a failure without leaving the test, so the comparison of the trees
            // below and the remaining cases still run.
            ADD_FAILURE() << "published";
        } catch (const Refusal& e) {
            // SERVER: the server root, as a message names it.
            std::string message = c.message;
            // The path is made canonical because the messages name the server root with symbolic
            // links resolved; on macOS the temporary directory is usually reached through one. The
            // 6 is the length of \"SERVER\".
            for (std::size_t at; (at = message.find("SERVER")) != std::string::npos;)
                message.replace(at, 6, fs::canonical(dir / "server").string());
            const std::string what = e.what();
            EXPECT_NE(what.find(message), std::string::npos) << what;
            // The template is tested, not the filled-in text. The find above would also accept
            // \"--out SERVER/mac\", the very mistake some of these cases make, so the advice has
            // to stop right after the root.
            if (c.message.ends_with("SERVER")) {
                EXPECT_TRUE(what.ends_with(message)) << what;
            }
        }
        // Stands after the try block, so it checks the tree whether the release was refused or
        // went through.
        EXPECT_EQ(treeOf(dir / "server"), before) << "nothing is written";
    }
}

// One table of links is checked three ways: by what Bundle::scan reports, by a release through the
// library without and then with permission, and by the warnings of the command line.
TEST(PublishGuards, LinksLeadOutsideTheBundleWhenAbsoluteOrAboveItsFolderFollowedAsMacOSFollowsThem) {
    struct Case {
        // The links are all created in the same bundle, so no two rows may share a path.
        const char* path; // in the bundle
        const char* target;
        bool outside;
    };
    // From Contents/Resources, \"../..\" is the bundle's own folder and counts as inside, while
    // \"../../..\" is the folder around it and counts as outside. \"Saves/../../../x\" goes down
    // one and up three, ending at x in ZIRN.app; one more step up leaves it. The two loops lead to
    // each other and never resolve, so the scan must come to an end on them and not report them.
    const std::vector<Case> cases = {
        {"Contents/Resources/absolute", "/etc/passwd", true},
        {"Contents/Resources/far", "../../../../outside", true},
        {"Contents/Resources/just-above", "../../..", true},
        {"Contents/Resources/the-bundle", "../..", false},
        {"Contents/Resources/down-and-up", "../../Contents/MacOS/ZIRN", false},
        {"Contents/Resources/via-folder", "Saves/../../../x", false},
        {"Contents/Resources/via-folder-out", "Saves/../../../../x", true},
        {"Contents/Top", "..", false},
        {"Contents/Resources/via-link", "../Top/..", true},
        {"Contents/Resources/via-link-in", "../Top/Contents", false},
        {"Contents/Resources/via-assets", "../Assets/../..", false},
        {"Contents/loop-a", "loop-b/..", false},
        {"Contents/loop-b", "loop-a/..", false},
    };
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        // A symbolic link can be created before its target exists, which is what lets loop-a be
        // made before loop-b and the targets named x or outside point to nothing.
        fs::create_symlink(c.target, dir / "ZIRN.app" / c.path);
        if (c.outside)
            expected.push_back(c.path);
    }
    // The table isn't in order of path, and pathsOf sorts what it returns, so both sides are
    // compared as sets of paths without relying on the order of the scan.
    std::sort(expected.begin(), expected.end());
    const auto pathsOf = [](const std::vector<Manifest::Link>& links) {
        std::vector<std::string> paths;
        for (const Manifest::Link& link : links)
            paths.push_back(link.path);
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    EXPECT_EQ(pathsOf(Bundle::scan(dir / "ZIRN.app").externalLinks()), expected);

    // Given --allow-external-links they are published as they are, and each is named.
    Publisher::Options o = releaseOptions(dir.path(), 1);
    // Without permission the release is refused, and the missing latest.json shows that no build
    // became live. Build 1 is therefore still free for the second try with the same options.
    EXPECT_THROW(Publisher::release(o), Refusal);
    EXPECT_FALSE(fs::exists(dir / "server/mac/latest.json"));
    o.allowExternalLinks = true;
    const Publisher::Result result = Publisher::release(o);
    EXPECT_EQ(pathsOf(result.externalLinks), expected);
    // Every link is looked for here, not only those leading outside. The target has to be in the
    // manifest exactly as written, not resolved or shortened, for the player's copy to get the
    // same link.
    for (const Case& c : cases)
        EXPECT_NE(std::find(result.manifest.links.begin(), result.manifest.links.end(),
                            Manifest::Link{c.path, c.target}),
                  result.manifest.links.end())
            << c.path;

    // The command publishes into the tree where build 1 is now live, hence build 2. It is first
    // run without the flag, and as that run is refused, the same command with the flag can use the
    // same number.
    const std::string command = quoted(ZIRN_PUBLISH) + " release --key " + quoted(releaseKey()) + " --app " +
                                quoted(dir / "ZIRN.app") + " --out " + quoted(dir / "server") +
                                " --date 2026-12-16 --build 2";
    const CommandResult refused = run(command);
    EXPECT_EQ(refused.status, 2) << refused.output;
    EXPECT_NE(refused.output.find("give --allow-external-links"), std::string::npos) << refused.output;
    // Standard error alone.
    const CommandResult allowed = run("{ " + command + " --allow-external-links 2>&1 >/dev/null; }");
    EXPECT_EQ(allowed.status, 0) << allowed.output;
    for (const Case& c : cases) {
        const std::string warning = std::string("Warning: the symbolic link ") + c.path +
                                    " leads outside the bundle, to " + c.target +
                                    "; published as it is (--allow-external-links).\n";
        // Both sides are truth values, so this fails for a link outside without its warning and
        // also for a link inside that has one.
        EXPECT_EQ(allowed.output.find(warning) != std::string::npos, c.outside) << c.path << ":\n"
                                                                                << allowed.output;
        // Catches a mention of an inner link in other words than the warning above. The space
        // after the path is needed: without it \"Contents/Resources/via-folder\" would be found in
        // the warning about \"Contents/Resources/via-folder-out\".
        if (!c.outside) {
            EXPECT_EQ(allowed.output.find(std::string("link ") + c.path + " "), std::string::npos) << c.path;
        }
    }
}

// Each case publishes builds 1 to 4 into one tree: the first puts the identifier on the server in
// the case's form, the second keeps it, the third changes it, and the fourth keeps the changed
// one.
TEST(PublishGuards, TheLiveBuildsBundleIdentifierIsReadFromItsObjectsInEachForm) {
    // Forty nearly equal entries of 56 or 57 bytes each, about 2270 bytes in all, make the list
    // long enough and repetitive enough to be worth compressing.
    std::string filler;
    for (int i = 0; i < 40; ++i)
        filler += "<key>ZIRNLore" + std::to_string(i) + "</key><string>The Vale of Corrim</string>\n";
    const std::string identity = "<key>CFBundleIdentifier</key><string>com.zirn.vale-of-corrim</string>\n"
                                 "<key>CFBundleExecutable</key><string>ZIRN</string>\n";
    const auto xml = [&](const std::string& body) { return plistHead + body + "</dict></plist>\n"; };
    // With eight more copies the list grows to over 20,000 bytes, enough to be cut into chunks.
    // The identifier stands after the first copy, so it is found neither at the very start nor at
    // the end of the file.
    std::string chunkedFiller;
    for (int i = 0; i < 8; ++i)
        chunkedFiller += filler;
    struct Case {
        const char* name;
        std::string plist; // the live build's Contents/Info.plist, with com.zirn.vale-of-corrim
        // For a list stored in chunks this says how its first chunk is held.
        bool deflate;      // as the server holds it
        bool chunks;
    };
    const std::vector<Case> cases = {
        {"XML, stored as it is", xml(identity), false, false},
        {"XML, compressed", xml(identity + filler), true, false},
        {"XML, in compressed chunks", xml(filler + identity + chunkedFiller), true, true},
        {"binary", binaryPlist, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        makeBundle(dir / "ZIRN.app");
        writeFile(dir / "ZIRN.app/Contents/Info.plist", c.plist);
        Publisher::release(releaseOptions(dir.path(), 1));
        // The live manifest is read back to make sure the case really produced the form it is
        // named after. Otherwise a change in how files are stored could leave a form untested
        // while the test still passes.
        const Manifest live = Manifest::fromJSON(readFile(dir / "server/mac/latest.json"));
        const auto plist = std::find_if(live.files.begin(), live.files.end(), [](const Manifest::File& f) {
            return f.path == "Contents/Info.plist";
        });
        // An ASSERT, because the iterator is dereferenced in the next lines.
        ASSERT_NE(plist, live.files.end());
        EXPECT_EQ(plist->chunks.has_value(), c.chunks);
        // A chunked file has the deflate flag on its chunks and a whole one on the file itself, so
        // the flag is taken from whichever applies.
        EXPECT_EQ(plist->chunks ? plist->chunks->front().deflate : plist->deflate, c.deflate);

        // The same identifier goes; another one only with --new-bundle-id.
        writeFile(dir / "ZIRN.app/Contents/Resources/credits.txt", "build 2");
        const Publisher::Result same = Publisher::release(releaseOptions(dir.path(), 2));
        // An empty previousBundleId means that the identifier didn't change.
        EXPECT_EQ(same.previousBundleId, "");
        // The new list is XML in every case, so in the binary case a binary list on the server is
        // compared with an XML one in the bundle.
        writeFile(dir / "ZIRN.app/Contents/Info.plist",
                  xml("<key>CFBundleIdentifier</key><string>com.zirn.another-game</string>\n"
                      "<key>CFBundleExecutable</key><string>ZIRN</string>\n"));
        const auto before = treeOf(dir / "server");
        try {
            Publisher::release(releaseOptions(dir.path(), 3));
            ADD_FAILURE() << "published";
        } catch (const Refusal& e) {
            EXPECT_NE(std::string(e.what()).find("is com.zirn.another-game, but the live build 2 has "
                                                 "com.zirn.vale-of-corrim"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(treeOf(dir / "server"), before) << "nothing is written";
        // The refused attempt wrote nothing, so number 3 can be used again, this time with the one
        // option that permits the change.
        Publisher::Options o = releaseOptions(dir.path(), 3);
        o.newBundleId = true;
        const Publisher::Result changed = Publisher::release(o);
        EXPECT_EQ(changed.previousBundleId, "com.zirn.vale-of-corrim");
        EXPECT_EQ(changed.bundleId, "com.zirn.another-game");
        // From now on the new identifier is the live one.
        EXPECT_EQ(Publisher::release(releaseOptions(dir.path(), 4)).previousBundleId, "");
    }
}

// The commands run in the order of the table on one tree, each relying on what the ones before it
// left there.
TEST(PublishGuards, CountsAgreeWithTheirNouns) {
    // The smallest bundle macOS starts: one file, its own executable, found through one link.
    TempDir dir;
    // The list names itself as the executable. Since MacOS will be a link to \".\",
    // Contents/MacOS/Info.plist is this same file, which makes one file, one directory and one
    // link.
    writeFile(dir / "ZIRN.app/Contents/Info.plist",
              plistHead + "<key>CFBundleIdentifier</key><string>com.zirn.vale-of-corrim</string>\n"
                          "<key>CFBundleExecutable</key><string>Info.plist</string>\n</dict></plist>\n");
    // Without the execute bits the release would be refused, as the list is also the bundle's
    // executable.
    fs::permissions(dir / "ZIRN.app/Contents/Info.plist", fs::perms(0755));
    fs::create_directory_symlink(".", dir / "ZIRN.app/Contents/MacOS");
    const std::string tool = quoted(ZIRN_PUBLISH);
    const std::string server = quoted(dir / "server");
    // Ends just before the build number, which each row that publishes appends.
    const std::string release = tool + " release --key " + quoted(releaseKey()) + " --app " +
                                quoted(dir / "ZIRN.app") + " --out " + server + " --date 2026-12-16 --build ";
    struct Case {
        std::string command;
        std::vector<std::string> lines; // parts of what it prints
    };
    // Build 2 has the content of build 1, so it writes no new objects, and it gives the rollback
    // something to go back from. The prune is a dry run: it only prints, so build 1 is still there
    // for the last row.
    const std::vector<Case> cases = {
        {release + "1", {"\n  1 file, 1 directory, 1 link: ", ", 1 object, ", "\n  1 new object written ("}},
        {tool + " report " + server, {"first install", " in 1 object\n"}},
        {tool + " verify " + server, {"Intact: 1 object ("}},
        {release + "2", {"\n  0 new objects written (0 MB); 1 already on the server\n"}},
        {tool + " prune " + server + " --keep 0 --dry-run", {"; 1 object in use stays.\n"}},
        {tool + " rollback " + server + " --key " + quoted(releaseKey()) + " --to 1",
         {"\n  1 object of build 1 checked intact; nothing new written\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const CommandResult result = run(c.command);
        EXPECT_EQ(result.status, 0) << result.output;
        for (const std::string& line : c.lines)
            EXPECT_NE(result.output.find(line), std::string::npos) << line << " in:\n" << result.output;
        // The space in front of the 1 keeps a correct count such as \"11 files\" from being taken
        // for a wrong plural.
        for (const char* plural : {" 1 files", " 1 directories", " 1 links", " 1 objects", " 1 new objects"})
            EXPECT_EQ(result.output.find(plural), std::string::npos) << result.output;
    }
}

// Build 1 is signed with the usual test key and build 2 with a new one; after that the roles of
// the two keys are swapped.
TEST(PublishGuards, ANewKeyIsTakenWhenAskedForAndNamesTheOldOne) {
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    Publisher::release(releaseOptions(dir.path(), 1));
    const ReleaseKey other = ReleaseKey::generate(dir / "other.pem");
    Publisher::Options o = releaseOptions(dir.path(), 2);
    o.key = dir / "other.pem";
    // This option alone makes the difference to the \"another key\" case in the first test, which
    // is refused.
    o.newKey = true;
    const Publisher::Result result = Publisher::release(o);
    EXPECT_TRUE(result.keyChanged);
    EXPECT_EQ(result.previousKey, TestKeys::publicKey());
    // Checks the signature file with the new public key, so it isn't enough that the result says
    // the key has changed.
    EXPECT_EQ(Manifest::verified(readFile(dir / "server/mac/latest.json"),
                                 readFile(dir / "server/mac/latest.json.sig"), other.publicKeyBase64())
                  .build,
              2);
    // From now on the new key is the live one: the old key is refused in turn.
    EXPECT_THROW(Publisher::release(releaseOptions(dir.path(), 3)), Refusal);
    // The number is free because the old key's attempt was refused. With newKey off again the
    // release still passes, as this key is now the live one and nothing changes.
    o.build = 3;
    o.newKey = false;
    EXPECT_FALSE(Publisher::release(o).keyChanged);
}

// Looks at the reader by itself first, then at how a release takes a good and a damaged binary
// list.
TEST(PublishGuards, ReadsBinaryPropertyLists) {
    ASSERT_TRUE(BinaryPlist::is(binaryPlist));
    const auto strings = BinaryPlist::strings(binaryPlist);
    EXPECT_EQ(strings.at("CFBundleIdentifier"), "com.zirn.vale-of-corrim");
    EXPECT_EQ(strings.at("CFBundleExecutable"), "ZIRN");
    // Strings come back in UTF-8, where the ü is the two bytes c3 bc.
    EXPECT_EQ(strings.at("CFBundleName"), "Vale of Corrim \xc3\xbc");
    // A value that isn't a string is left out of the result and doesn't make the reading fail.
    EXPECT_FALSE(strings.contains("LSItems"));
    // A binary property list ends with a 32-byte trailer that says where everything is. Of the 196
    // bytes that is the part from 164 on, so a cut at 150 takes all of it away.
    EXPECT_THROW(BinaryPlist::strings(binaryPlist.substr(0, 150)), PublishError);
    // 60 real bytes and 136 of filling give the full 196, so the length is right but every offset
    // and count in the trailer is enormous. The reader has to throw and not follow them.
    EXPECT_THROW(BinaryPlist::strings(binaryPlist.substr(0, 60) + std::string(136, '\xff')), PublishError);

    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    writeFile(dir / "ZIRN.app/Contents/Info.plist", binaryPlist);
    EXPECT_NO_THROW(Publisher::release(releaseOptions(dir.path(), 1)));
    writeFile(dir / "ZIRN.app/Contents/Info.plist", binaryPlist.substr(0, 150));
    // Within a release the unreadable list must come out as a Refusal, the kind of error that
    // tells the user the bundle is at fault.
    EXPECT_THROW(Publisher::release(releaseOptions(dir.path(), 2)), Refusal);
}

// Runs the real program and looks at its exit status too: 0 for success, 2 for a wrong command
// line or a refusal, and 1 when the work itself fails.
TEST(PublishGuards, CommandLineTakesEachOptionOnceAndHelpsEveryCommand) {
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    const std::string tool = quoted(ZIRN_PUBLISH);
    for (const std::string command :
         {"keygen", "release", "report", "verify", "prune", "rollback", "repair", "keys", "refresh"}) {
        SCOPED_TRACE(command);
        const CommandResult help = run(tool + " " + command + " --help");
        EXPECT_EQ(help.status, 0) << help.output;
        EXPECT_TRUE(help.output.starts_with("Usage:\n  zirn-publish " + command + " ")) << help.output;
        // \"Usage:\", the line end and two spaces are 9 characters, so keygen's own help has its
        // name at 9. In the help of another command keygen must not occur, which shows that only
        // the one command's usage is printed.
        EXPECT_EQ(help.output.find("zirn-publish keygen", 0), command == "keygen" ? 9u : std::string::npos);
    }
    // Lacks --app and --build, which each run below adds in its own way.
    const std::string release = tool + " release --key " + quoted(releaseKey()) + " --out " +
                                quoted(dir / "server") + " --date 2026-12-16";

    const CommandResult nothing = run(tool);
    EXPECT_EQ(nothing.status, 2);
    EXPECT_TRUE(nothing.output.starts_with("zirn-publish: Give a command, one of those below; \"zirn-publish "
                                           "help COMMAND\" tells more of it.\n\nUsage:\n"))
        << nothing.output;
    // The false leaves standard error out of the output, so an empty output means nothing went to
    // standard output.
    EXPECT_EQ(run(tool, false).output, "") << "the usage goes to standard error";
    // A mistake in one command: a line saying what is wrong, then that command's usage alone.
    const std::vector<std::pair<std::string, std::string>> mistakes = {
        {"rollback /srv --key k.pem --to", "--to needs a value."},
        {"rollback /srv --key k.pem --too 3", "Unknown option \"--too\" for rollback."},
        {"repair /srv --key k.pem",
         "repair needs --key and --app: the release key and the live build's bundle."},
        {"verify", "verify needs a server directory or URL."},
        {"keygen", "keygen takes one argument: the file for the new key."},
        {"release --key k.pem --app A.app --out /srv --build two",
         "--build takes a whole number from 0 up, not "
         "\"two\"."},
        {"release --key k.pem --app A.app --out /srv --build 2 --patch-from-builds -1",
         "--patch-from-builds takes a whole number from 0 up, not \"-1\"."},
        {"release --key k.pem --app A.app --out /srv --build 2 --no-patches --patch-from-builds 2",
         "--no-patches and --patch-from-builds can't be given together."},
    };
    for (const auto& [arguments, says] : mistakes) {
        SCOPED_TRACE(arguments);
        const CommandResult mistake = run(tool + " " + arguments);
        EXPECT_EQ(mistake.status, 2);
        // For a mistake that is a single word, such as \"verify\", find returns npos and substr
        // takes the whole string.
        const std::string name = arguments.substr(0, arguments.find(' '));
        // The whole output is compared, so nothing may come before the message or after the usage,
        // and the usage must be the same text that --help prints.
        EXPECT_EQ(mistake.output,
                  "zirn-publish: " + says + "\n\n" + run(tool + " " + name + " --help").output);
    }
    const CommandResult releaseHelp = run(tool + " release --help");
    for (const char* flag :
         {"[--new-bundle-id]", "[--allow-external-links]", "[--patch-from-builds K | --no-patches]"})
        EXPECT_NE(releaseHelp.output.find(flag), std::string::npos) << releaseHelp.output;

    const CommandResult twice = run(release + " --app " + quoted(dir / "ZIRN.app") + " --build 1 --build 2");
    EXPECT_EQ(twice.status, 2);
    EXPECT_TRUE(twice.output.starts_with("zirn-publish: --build is given twice; give it once.\n"))
        << twice.output;
    // The command line is checked before anything is created, so not even the server directory
    // exists after the mistake.
    EXPECT_FALSE(fs::exists(dir / "server"));

    // The bundle named from inside it, and with a trailing slash.
    const CommandResult inside =
        run("cd " + quoted(dir / "ZIRN.app") + " && " + release + " --app . --build 1");
    EXPECT_EQ(inside.status, 0) << inside.output;
    // The name has to come from the folder that \".\" stands for; taken literally it would neither
    // read ZIRN.app nor end in .app.
    EXPECT_NE(inside.output.find("Published build 1 of ZIRN.app"), std::string::npos) << inside.output;
    // A std::filesystem path that ends in a slash has an empty filename, yet the bundle must still
    // be recognized as ZIRN.app.
    const CommandResult slash = run(release + " --app " + quoted(dir / "ZIRN.app") + "/ --build 2");
    EXPECT_EQ(slash.status, 0) << slash.output;
    EXPECT_NE(slash.output.find("Published build 2 of ZIRN.app"), std::string::npos) << slash.output;
    EXPECT_NE(slash.output.find("from build 1 "), std::string::npos)
        << "the report follows: " << slash.output;

    // Build 2 is live from the run above, so 1 is too low now.
    const CommandResult lower = run(release + " --app " + quoted(dir / "ZIRN.app") + " --build 1");
    EXPECT_EQ(lower.status, 2) << "a refusal: " << lower.output;
    EXPECT_TRUE(lower.output.starts_with("zirn-publish: The server directory already offers build 2"))
        << lower.output;

    if (::geteuid() != 0) { // permissions don't stop root
        fs::create_directory(dir / "ZIRN.app/Contents/Locked");
        fs::permissions(dir / "ZIRN.app/Contents/Locked", fs::perms::none);
        const CommandResult locked = run(release + " --app " + quoted(dir / "ZIRN.app") + " --build 3");
        // The rights are given back before the checks, so that the temporary directory can be
        // cleaned up whatever they find.
        fs::permissions(dir / "ZIRN.app/Contents/Locked", fs::perms::owner_all);
        // Here 1 and not 2: the command line and the bundle are in order, but reading a directory
        // failed.
        EXPECT_EQ(locked.status, 1);
        EXPECT_NE(locked.output.find("Couldn't read the directory \u201C" +
                                     (dir / "ZIRN.app/Contents/Locked").string() +
                                     "\u201D: Permission denied."),
                  std::string::npos)
            << locked.output;
    }
}
