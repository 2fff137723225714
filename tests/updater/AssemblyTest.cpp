/*
 * Runs assembleBuild on real directory trees in temporary folders. A test describes a build in a
 * BuildFixture, derives the manifest and the staged objects from it, assembles, and compares the
 * tree on disk with the one the fixture expects. A successful run removes the staging folder, so a
 * later assembly in the same test has only the installed bundle and newly staged objects to draw
 * on. Failure tests check what has to survive instead: the old bundle, its record or the staged
 * objects. bytesToWrite and flushTree are tested on their own at the end.
 */
#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "TempDir.h"
#include "manifest/LauncherError.h"
#include "manifest/Sha256.h"
#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "updater/Assembly.h"
#include "updater/Wording.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Stages every object of `build` the way finished downloads leave them: content under its digest.
void stageAll(const BuildFixture& build, const fs::path& staging) {
    for (const auto& [digest, content] : build.contents())
        writeFile(staging / digest, content);
}

// The tests pick files by position: 0 is the executable, 1 Info.plist, 2 the chunked data.pak, 3
// the copy and 4 the empty file, so what a test appends starts at 5. data.pak is 3000 + 3000 + 4 =
// 6004 bytes; the two listed sizes cut it into three pieces, the last being the remaining "tail".
BuildFixture sampleBuild() {
    BuildFixture b;
    b.build = 2;
    b.directories = {"Contents/Resources/Empty"};
    b.files = {
        {"Contents/MacOS/ZIRN", "#!/bin/sh\necho zirn\n", true},
        {"Contents/Info.plist", "<plist/>"},
        {"Contents/Resources/data.pak",
         std::string(3000, 'd') + std::string(3000, 'e') + "tail",
         false,
         {3000, 3000}},
        {"Contents/Resources/copy.txt", "<plist/>"}, // same object as Info.plist
        {"Contents/Resources/empty.pak", "", false, {}, false, true},
    };
    b.links = {{"Contents/Current", "Resources"}, {"Contents/Resources/Up", "../.."}};
    return b;
}

// Gives an empty string when the step succeeds, so comparing the result with a non-empty message
// also fails a test whose step should have thrown and didn't.
std::string failureOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class Assembly : public testing::Test {
protected:
    TempDir home;
    fs::path staging() const { return home / "staging"; }
};

} // namespace

TEST_F(Assembly, FirstInstallBuildsExactlyTheManifestsTree) {
    const BuildFixture build = sampleBuild();
    stageAll(build, staging());
    const Manifest m = build.manifest();

    assembleBuild(m, GameHome(home.path()), OldBuild(std::nullopt, home / "ZIRN.app"));

    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(build));
    EXPECT_EQ(Manifest::fromJSON(readFile(home / "installed.json")), m);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists(home / "previous.app"));
    EXPECT_FALSE(fs::exists(home / "ZIRN.app.new"));
    EXPECT_FALSE(fs::exists(home / "installed.json.part"));
}

// The first assembly used up staging, so the second finishes only if it reads the rest from
// ZIRN.app. Of data.pak, bytes 0 to 2999 and 6000 to 6003 are in the installed file, and only 3000
// to 5999 come from the staged piece.
TEST_F(Assembly, UpdateTakesUnchangedFilesAndChunksFromTheInstalledBuild) {
    BuildFixture v1 = sampleBuild();
    stageAll(v1, staging());
    assembleBuild(v1.manifest(), GameHome(home.path()), OldBuild(std::nullopt, home / "ZIRN.app"));
    const Manifest installed = v1.manifest();

    BuildFixture v2 = v1;
    v2.build = 3;
    v2.files[2].content = std::string(3000, 'd') + std::string(3000, 'X') + "tail"; // middle piece changes
    v2.files[0].content = "#!/bin/sh\necho zirn 3\n";
    // Only what the installed build can't supply is staged: the new middle piece and the new executable.
    writeFile(staging() / Sha256::hex(std::string(3000, 'X')), std::string(3000, 'X'));
    writeFile(staging() / Sha256::hex(v2.files[0].content), v2.files[0].content);
    // A staged object for an unchanged file must not be preferred over the installed copy.
    writeFile(staging() / Sha256::hex("<plist/>"), "not the plist, and never read");

    assembleBuild(v2.manifest(), GameHome(home.path()), OldBuild(installed, home / "ZIRN.app"));

    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(v2));
    EXPECT_EQ(Manifest::fromJSON(readFile(home / "installed.json")).build, 3);
}

TEST_F(Assembly, FailuresLeaveTheInstalledBuildUntouched) {
    BuildFixture v1 = sampleBuild();
    stageAll(v1, staging());
    assembleBuild(v1.manifest(), GameHome(home.path()), OldBuild(std::nullopt, home / "ZIRN.app"));
    const std::string installedRecord = readFile(home / "installed.json");

    struct Case {
        const char* name;
        std::function<void(BuildFixture&)> editBuild;
        // Applied after the manifest is derived, for states a fixture wouldn't produce: a manifest
        // at odds with its build, or an installed bundle changed on disk.
        std::function<void(Manifest&, const fs::path& bundle)> editManifest;
        std::string error; // expected start of the message
    };
    auto none = [](Manifest&, const fs::path&) {};
    // Staging is empty in these cases, so content that the installed build lacks is missing:
    // appending "!" turns the last piece "tail" into "tail!", whose digest neither source has. The
    // empty file has no piece that could be wrong, so only the check of the whole file's digest
    // can catch its case.
    const std::vector<Case> cases = {
        {"missing whole file", [](BuildFixture& b) { b.files[1].content = "new"; }, none,
         Wording::buildFileMissing()},
        {"missing piece", [](BuildFixture& b) { b.files[2].content += "!"; }, none,
         Wording::buildFileMissing()},
        {"empty chunk list with a wrong digest", [](BuildFixture&) {},
         [](Manifest& m, const fs::path&) { m.files[4].sha256 = std::string(64, '0'); },
         Wording::buildFileDamaged()},
        {"altered installed chunk source",
         [](BuildFixture& b) { b.files[2].path = "Contents/Resources/moved.pak"; },
         [](Manifest&, const fs::path& bundle) {
             // The moved file is rebuilt from installed pieces, but the installed file changed in place.
             std::string altered = readFile(bundle / "Contents/Resources/data.pak");
             // Byte 10 lies in the first 3000-byte piece. The file keeps its length, so a
             // comparison of sizes wouldn't notice the change.
             altered[10] = 'Z';
             writeFile(bundle / "Contents/Resources/data.pak", altered);
         },
         Wording::buildFileDamaged()},
        {"link in a directory nobody creates", [](BuildFixture&) {},
         [](Manifest& m, const fs::path&) {
             m.links.push_back({"Nowhere/link", "x"});
         },
         "Couldn't create the link"},
        {"two whole files on one path", [](BuildFixture&) {},
         [](Manifest& m, const fs::path&) { m.files.push_back(m.files[1]); }, "Couldn't create"},
    };
    for (const Case& c : cases) {
        TempDir scratch;
        // Links are copied as links. Followed, Contents/Resources/Up would lead the recursive copy
        // back to the top of the bundle.
        fs::copy(home.path(), scratch.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const fs::path stage = scratch / "staging";
        fs::create_directories(stage);
        BuildFixture b = v1;
        b.build = 2;
        c.editBuild(b);
        Manifest target = b.manifest();
        c.editManifest(target, scratch / "ZIRN.app");
        // Taken after editManifest, because one case alters the installed bundle on purpose and
        // that change belongs to the state to preserve.
        const auto before = describeTree(scratch / "ZIRN.app");

        const std::string error = failureOf([&] {
            assembleBuild(target, GameHome(scratch.path()), OldBuild(v1.manifest(), scratch / "ZIRN.app"));
        });

        EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
        EXPECT_EQ(describeTree(scratch / "ZIRN.app"), before) << c.name;
        EXPECT_EQ(readFile(scratch / "installed.json"), installedRecord) << c.name;
        EXPECT_FALSE(fs::exists(scratch / "previous.app")) << c.name;
        EXPECT_TRUE(fs::exists(stage)) << c.name;
    }
}

TEST_F(Assembly, ABundleUnderAnotherNameLeavesTheOldOneWhereItIs) {
    BuildFixture v1 = sampleBuild();
    stageAll(v1, staging());
    assembleBuild(v1.manifest(), GameHome(home.path()), OldBuild(std::nullopt, home / "ZIRN.app"));
    // An update under the old name that never reached its swap left its bundle behind.
    writeFile(home / "ZIRN.app.new/Contents/junk", "left by a crash");
    BuildFixture v2 = v1;
    v2.app = "ZIRN2.app";
    // The last argument passes the old bundle's name, from which the stale ZIRN.app.new can be
    // told; the manifest itself names only ZIRN2.app.
    assembleBuild(v2.manifest(), GameHome(home.path()), OldBuild(v1.manifest(), home / "ZIRN.app"), v1.app);
    EXPECT_EQ(describeTree(home / "ZIRN2.app"), expectedTree(v2));
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(v1));
    EXPECT_FALSE(fs::exists(home / "ZIRN.app.new"));
    EXPECT_FALSE(fs::exists(home / "leftovers.txt"));
}

TEST_F(Assembly, AStaleNewBundleFromACrashIsReplaced) {
    BuildFixture v1 = sampleBuild();
    stageAll(v1, staging());
    writeFile(home / "ZIRN.app.new/Contents/junk", "left by a crash");
    writeFile(home / "previous.app/old", "left by a crash");
    assembleBuild(v1.manifest(), GameHome(home.path()), OldBuild(std::nullopt, home / "ZIRN.app"));
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(v1));
    EXPECT_FALSE(fs::exists(home / "previous.app"));
    EXPECT_FALSE(fs::exists(home / "ZIRN.app.new"));
}

// A staged object can become a file of the bundle by a second name, but files that share one
// object must not share an inode. They would then have one content and one mode, and helper's
// executable bit would spread to Info.plist and copy.txt.
TEST_F(Assembly, FilesSharingAStagedObjectStayFilesOfTheirOwn) {
    BuildFixture b = sampleBuild();
    // Three files of one object, one of them executable; and an object that one file alone uses.
    b.files.push_back({"Contents/MacOS/helper", "<plist/>", true});
    stageAll(b, staging());

    assembleBuild(b.manifest(), GameHome(home.path()), OldBuild(std::nullopt, home / "ZIRN.app"));

    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(b)); // contents and each file's own mode
    writeFile(home / "ZIRN.app/Contents/Info.plist", "changed");
    EXPECT_EQ(readFile(home / "ZIRN.app/Contents/Resources/copy.txt"), "<plist/>");
    EXPECT_EQ(readFile(home / "ZIRN.app/Contents/MacOS/helper"), "<plist/>");
}

// A staged object may be linked or copied into the new bundle but not lost from staging, or a
// failure halfway would cost a download that had already finished.
TEST_F(Assembly, AFailedAssemblyKeepsEveryStagedObjectForTheNextAttempt) {
    BuildFixture b = sampleBuild();
    stageAll(b, staging());
    Manifest m = b.manifest();
    // Fails after every whole file is placed: a piece that nothing supplies, in the last file.
    m.files.push_back(m.files[2]);
    // The copy of data.pak gets a path of its own, so the failure comes from the unknown digest of
    // its second piece and not from two files on one path.
    m.files.back().path = "Contents/Resources/last.pak";
    (*m.files.back().chunks)[1].sha256 = std::string(64, 'a');

    EXPECT_EQ(failureOf([&] {
                  assembleBuild(m, GameHome(home.path()), OldBuild(std::nullopt, home / "ZIRN.app"));
              }),
              Wording::buildFileMissing());

    for (const auto& [digest, content] : b.contents())
        EXPECT_EQ(readFile(staging() / digest), content) << digest;
    // The next attempt, with the object that was missing, completes from staging alone.
    m.files.pop_back();
    assembleBuild(m, GameHome(home.path()), OldBuild(std::nullopt, home / "ZIRN.app"));
    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(b));
}

TEST_F(Assembly, OfSeveralFailingFilesTheEarliestInTheManifestIsReported) {
    BuildFixture b;
    // The first file takes long to rebuild and comes out damaged; the second is missing at once.
    const std::string big(24 << 20, 'b');
    // This is 24 MiB cut into 23 listed pieces of 1 MiB and a last one of the remaining 1 MiB. All
    // 24 are equal and share one digest.
    b.files = {{"Contents/Resources/big.pak", big, false, std::vector<std::size_t>(23, 1 << 20)},
               {"Contents/Resources/gone.txt", "gone"}};
    stageAll(b, staging());
    Manifest m = b.manifest();
    // The pieces stay correct and only the digest of the whole is wrong, so the damage can't be
    // known until the entire file has been hashed.
    m.files[0].sha256 = Sha256::hex("something else");
    fs::remove(staging() / Sha256::hex("gone"));

    EXPECT_EQ(failureOf([&] {
                  assembleBuild(m, GameHome(home.path()), OldBuild(std::nullopt, home / "ZIRN.app"));
              }),
              Wording::buildFileDamaged());
}

// Two whole files on one path fail with "Couldn't create", as the table of failures shows, while a
// chunk-built file later in the list overwrites what is there. The last true in the added entry
// makes the file chunk-built although no sizes are listed.
TEST_F(Assembly, ALaterChunkBuiltFileOnTheSamePathReplacesTheFirst) {
    BuildFixture b = sampleBuild();
    b.files.push_back({"Contents/Info.plist", "<plist>second</plist>", false, {}, false, true});
    stageAll(b, staging());
    Manifest m = b.manifest();

    assembleBuild(m, GameHome(home.path()), OldBuild(std::nullopt, home / "ZIRN.app"));

    EXPECT_EQ(readFile(home / "ZIRN.app/Contents/Info.plist"), "<plist>second</plist>");
}

namespace {

ino_t inodeOf(const fs::path& file) {
    struct stat attributes {};
    EXPECT_EQ(::lstat(file.c_str(), &attributes), 0) << file;
    return attributes.st_ino;
}

} // namespace

// An unchanged file can be taken over by a hard link, which shares the inode and with it the
// permissions. Where the wanted mode differs from the one on disk, the new build needs a file of
// its own, or the change would reach the installed bundle too.
TEST_F(Assembly, UnchangedFilesAreTakenBySecondNamesUnlessTheirPermissionsChange) {
    BuildFixture v1 = sampleBuild();
    v1.files.push_back({"Contents/Resources/tool", "#!/bin/sh\n", false});
    v1.files.push_back({"Contents/Resources/chmodded.txt", "changed on disk"});
    stageAll(v1, staging());
    assembleBuild(v1.manifest(), GameHome(home.path()), OldBuild(std::nullopt, home / "ZIRN.app"));
    const fs::path installed = home / "ZIRN.app/Contents/Resources";
    fs::permissions(installed / "chmodded.txt", fs::perms(0600));
    const ino_t plist = inodeOf(home / "ZIRN.app/Contents/Info.plist");
    const ino_t tool = inodeOf(installed / "tool");
    const ino_t chmodded = inodeOf(installed / "chmodded.txt");
    // Kept open across the swap: the installed file as it was.
    const FileIO::Descriptor toolBefore = FileIO::Descriptor::openForReading(installed / "tool");

    BuildFixture v2 = v1;
    v2.build = 3;
    v2.files[5].executable = true; // the new build wants the tool executable
    assembleBuild(v2.manifest(), GameHome(home.path()), OldBuild(v1.manifest(), home / "ZIRN.app"));

    EXPECT_EQ(describeTree(home / "ZIRN.app"), expectedTree(v2));
    // The same file under its new name (or a clone where the file system makes them), and a file
    // of its own where its permissions change.
    writeFile(home / "probe", "p");
    // A clone has an inode of its own, so on a file system that makes clones Info.plist's inode
    // has to differ, and elsewhere it has to be the same.
    const bool clones = FileSystem::clone(home / "probe", home / "probe-clone") == 0;
    EXPECT_EQ(inodeOf(home / "ZIRN.app/Contents/Info.plist") == plist, !clones);
    EXPECT_NE(inodeOf(home / "ZIRN.app/Contents/Resources/tool"), tool);
    EXPECT_NE(inodeOf(home / "ZIRN.app/Contents/Resources/chmodded.txt"), chmodded);
    struct stat before {};
    // The path now leads to the new bundle, but the descriptor still refers to the old file, whose
    // mode must not have changed.
    ASSERT_EQ(::fstat(toolBefore.fd(), &before), 0);
    EXPECT_EQ(before.st_mode & 07777, 0644u) << "the installed file was changed through the new one";
}

TEST(BytesToWrite, CountsWhatCantBeASecondName) {
    TempDir dir;
    BuildFixture v1 = sampleBuild();
    for (const auto& file : v1.files)
        writeFile(dir / "ZIRN.app" / file.path, file.content);
    // Set exactly as the manifest wants them, whatever the umask made of the new files: a file
    // with other permissions on disk couldn't be linked and would be counted.
    for (const auto& file : v1.files)
        fs::permissions(dir / "ZIRN.app" / file.path, fs::perms(file.executable ? 0755 : 0644));
    const OldBuild none(std::nullopt, dir / "ZIRN.app");
    const OldBuild installed(v1.manifest(), dir / "ZIRN.app");
    const Manifest first = v1.manifest();
    BuildFixture v2 = v1;
    v2.files[1].executable = true;                               // Info.plist: 8 bytes, new permissions
    v2.files.push_back({"Contents/Resources/new.txt", "12345"}); // a new file, staged
    const Manifest second = v2.manifest();

    // data.pak is rebuilt from pieces (6004 bytes); Info.plist and copy.txt share an object (8 each).
    EXPECT_EQ(bytesToWrite(first, none, {}, true), 6004 + 8 + 8);
    // The 5 bytes of new.txt don't count, as its staged object has one user and can be linked.
    // That leaves the 8 of Info.plist.
    EXPECT_EQ(bytesToWrite(second, installed, {}, true), 8);
    // Staged whole, data.pak becomes its staged object by a second name.
    StagedWhole whole;
    for (const Manifest::File& file : first.files)
        if (file.path == "Contents/Resources/data.pak")
            whole.insert(file.sha256);
    EXPECT_EQ(bytesToWrite(first, none, whole, true), 8 + 8);
    // Without hard links every byte is written.
    EXPECT_EQ(bytesToWrite(first, none, {}, false), first.size);
    EXPECT_EQ(bytesToWrite(second, installed, {}, false), second.size);
}

// The link to / would take a walk that followed it out of the temporary folder, and the dangling
// one leads to nothing that could be opened. A link named as a file to flush is an error, as is a
// missing root.
TEST(FlushTree, FlushesTheFilesAndEveryFolderAndFollowsNoLink) {
    TempDir dir;
    writeFile(dir / "a/b/c.txt", "c");
    fs::create_symlink("nowhere", dir / "a/dangling");
    fs::create_symlink("/", dir / "a/root");
    EXPECT_NO_THROW(flushTree(dir.path(), {dir / "a/b/c.txt"}));
    EXPECT_THROW(flushTree(dir.path(), {dir / "a/dangling"}), FileIO::Error);
    EXPECT_THROW(flushTree(dir / "missing", {}), FileIO::Error);
}
