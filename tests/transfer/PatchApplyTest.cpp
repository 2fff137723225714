#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "TempDir.h"
#include "manifest/LauncherError.h"
#include "manifest/Sha256.h"
#include "platform/FileIO.h"
#include "transfer/PatchApply.h"

namespace fs = std::filesystem;

TEST(PatchApply, MakesTheFileOnlyWhenThePatchGivesItsContent) {
    // 3 MiB with changes here and there: the output passes the decoder's one-step input several
    // times, and the window reaches back into the base.
    const std::string base = seededBytes(3 << 20, 1);
    std::string target = base;
    target.replace(1000, 100, seededBytes(100, 2));
    target.insert(2 << 20, seededBytes(5000, 3));
    target.erase(100000, 7000);
    const std::string patch = zstdPatch(base, target);
    ASSERT_LT(patch.size(), 20000u);
    const std::string sha = Sha256::hex(target);

    std::string flipped = patch;
    flipped[flipped.size() / 2] ^= 0x40;
    std::string otherBase = base;
    otherBase[500000] ^= 1;
    struct Case {
        const char* name;
        std::string base;
        std::int64_t baseSize;
        std::string patch;
        std::int64_t size;
        std::string sha256;
        bool made;
    };
    const std::vector<Case> cases = {
        {"the patch of the base", base, std::int64_t(base.size()), patch, std::int64_t(target.size()), sha,
         true},
        {"a byte of the patch changed", base, std::int64_t(base.size()), flipped, std::int64_t(target.size()),
         sha, false},
        {"a base with other content", otherBase, std::int64_t(base.size()), patch,
         std::int64_t(target.size()), sha, false},
        {"a base of another size than recorded", base, std::int64_t(base.size()) - 1, patch,
         std::int64_t(target.size()), sha, false},
        {"a patch cut short", base, std::int64_t(base.size()), patch.substr(0, patch.size() - 9),
         std::int64_t(target.size()), sha, false},
        {"a patch followed by more", base, std::int64_t(base.size()), patch + patch,
         std::int64_t(target.size()), sha, false},
        {"content longer than the file's size", base, std::int64_t(base.size()), patch,
         std::int64_t(target.size()) - 1, sha, false},
        {"content shorter than the file's size", base, std::int64_t(base.size()), patch,
         std::int64_t(target.size()) + 1, sha, false},
        {"another digest", base, std::int64_t(base.size()), patch, std::int64_t(target.size()),
         Sha256::hex("other"), false},
        {"not a patch at all", base, std::int64_t(base.size()), "not zstd", std::int64_t(target.size()), sha,
         false},
        {"an empty file", base, std::int64_t(base.size()), zstdPatch(base, ""), 0, Sha256::hex(""), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "base", c.base);
        writeFile(dir / "patch", c.patch);
        const fs::path to = dir / "made";
        if (c.made) {
            PatchApply::apply(dir / "base", c.baseSize, dir / "patch", to, c.size, c.sha256);
            EXPECT_EQ(Sha256::hex(readFile(to)), c.sha256);
        } else {
            EXPECT_THROW(PatchApply::apply(dir / "base", c.baseSize, dir / "patch", to, c.size, c.sha256),
                         LauncherError);
            EXPECT_FALSE(fs::exists(to));
        }
        EXPECT_FALSE(fs::exists(dir / "made.part"));
    }
}

TEST(PatchApply, AMissingBaseOrPatchIsTheFileSystemsError) {
    TempDir dir;
    writeFile(dir / "base", "base");
    writeFile(dir / "patch", zstdPatch("base", "target"));
    EXPECT_THROW(PatchApply::apply(dir / "gone", 4, dir / "patch", dir / "made", 6, Sha256::hex("target")),
                 FileIO::Error);
    EXPECT_THROW(PatchApply::apply(dir / "base", 4, dir / "gone", dir / "made", 6, Sha256::hex("target")),
                 FileIO::Error);
    EXPECT_FALSE(fs::exists(dir / "made"));
}
