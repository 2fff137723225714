#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "TempDir.h"
#include "manifest/LauncherError.h"
#include "manifest/Sha256.h"
#include "platform/FileIO.h"
#include "tools/publish/DiffPatchMaker.h"
#include "transfer/DiffPatch.h"
#include "transfer/PatchApply.h"

namespace fs = std::filesystem;

namespace {

std::string diffPatch(const std::string& base, const std::string& target) {
    return DiffPatchMaker::make({reinterpret_cast<const std::uint8_t*>(base.data()), base.size()},
                                {reinterpret_cast<const std::uint8_t*>(target.data()), target.size()}, 2);
}

std::string flippedInTheMiddle(std::string patch) {
    patch[patch.size() / 2] ^= 0x40;
    return patch;
}

} // namespace

TEST(PatchApply, MakesTheFileOnlyWhenThePatchGivesItsContent) {
    // 3 MiB with changes here and there: the output passes the decoder's one-step input several
    // times, and the window reaches back into the base. A run of bytes each raised by one (as
    // addresses shift in recompiled code) gives the bsdiff-family patch diff bytes other than zero.
    const std::string base = seededBytes(3 << 20, 1);
    std::string target = base;
    target.replace(1000, 100, seededBytes(100, 2));
    target.insert(2 << 20, seededBytes(5000, 3));
    target.erase(100000, 7000);
    for (std::size_t i = 300000; i < 400000; i += 16)
        ++target[i];
    const std::string patch = zstdPatch(base, target);
    ASSERT_LT(patch.size(), 40000u);
    const std::string diff = diffPatch(base, target);
    ASSERT_TRUE(DiffPatch::is({reinterpret_cast<const std::uint8_t*>(diff.data()), diff.size()}));
    ASSERT_LT(diff.size(), 40000u);
    const std::string sha = Sha256::hex(target);

    std::string otherBase = base;
    otherBase[500000] ^= 1;

    // Patches of the bsdiff family written step by step, from a base of 1000 bytes to a target
    // that is its first 600 bytes, each raised by one, then "tail".
    const std::string small = seededBytes(1000, 4);
    std::string raised = small.substr(0, 600);
    for (char& c : raised)
        ++c;
    const std::string made = raised + "tail";
    const std::string madeSha = Sha256::hex(made);
    const std::int64_t madeSize = std::int64_t(made.size());
    const std::string ones(600, '\x01');
    using Triples = std::vector<DiffPatchMaker::Triple>;
    const auto written = [&](const Triples& triples, std::string_view diffBytes, std::string_view extra,
                             std::int64_t size) {
        return DiffPatchMaker::assemble(triples, diffBytes, extra, size, 1);
    };
    const std::string steps = written({{0, 600, 4}}, ones, "tail", madeSize);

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
        {"a byte of the patch changed", base, std::int64_t(base.size()), flippedInTheMiddle(patch),
         std::int64_t(target.size()), sha, false},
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

        {"bsdiff: the patch of the base", base, std::int64_t(base.size()), diff, std::int64_t(target.size()),
         sha, true},
        {"bsdiff: a byte of the patch changed", base, std::int64_t(base.size()), flippedInTheMiddle(diff),
         std::int64_t(target.size()), sha, false},
        {"bsdiff: a base with other content", otherBase, std::int64_t(base.size()), diff,
         std::int64_t(target.size()), sha, false},
        {"bsdiff: a patch cut short", base, std::int64_t(base.size()), diff.substr(0, diff.size() - 9),
         std::int64_t(target.size()), sha, false},
        {"bsdiff: a patch followed by more", base, std::int64_t(base.size()), diff + "x",
         std::int64_t(target.size()), sha, false},
        {"bsdiff: a file of another size than the patch makes", base, std::int64_t(base.size()), diff,
         std::int64_t(target.size()) - 1, sha, false},
        {"bsdiff: only its header", base, std::int64_t(base.size()), diff.substr(0, DiffPatch::headerSize),
         std::int64_t(target.size()), sha, false},
        {"bsdiff: an empty file", base, std::int64_t(base.size()), diffPatch(base, ""), 0, Sha256::hex(""),
         true},
        {"written: diff and extra bytes", small, 1000, steps, madeSize, madeSha, true},
        {"written: a seek before the base's start", small, 1000,
         written({{-1, 600, 4}}, ones, "tail", madeSize), madeSize, madeSha, false},
        {"written: diff bytes past the base's end", small, 1000,
         written({{401, 600, 4}}, ones, "tail", madeSize), madeSize, madeSha, false},
        {"written: a span past the file's end", small, 1000, written({{0, 600, 5}}, ones, "tailx", madeSize),
         madeSize, madeSha, false},
        {"written: a span of no bytes", small, 1000,
         written({{5, 0, 0}, {-5, 600, 4}}, ones, "tail", madeSize), madeSize, madeSha, false},
        {"written: a negative length", small, 1000, written({{0, 604, -4}}, ones, "tail", madeSize), madeSize,
         madeSha, false},
        {"written: diff bytes that end early", small, 1000,
         written({{0, 600, 4}}, ones.substr(1), "tail", madeSize), madeSize, madeSha, false},
        {"written: extra bytes that end early", small, 1000, written({{0, 600, 4}}, ones, "tai", madeSize),
         madeSize, madeSha, false},
        {"written: more diff bytes than it adds", small, 1000,
         written({{0, 600, 4}}, ones + "\x01", "tail", madeSize), madeSize, madeSha, false},
        {"written: more extra bytes than it copies", small, 1000,
         written({{0, 600, 4}}, ones, "tails", madeSize), madeSize, madeSha, false},
        {"written: more steps than the file needs", small, 1000,
         written({{0, 600, 4}, {0, 1, 0}}, ones + "\x01", "tail", madeSize), madeSize, madeSha, false},
        {"written: a header with another size", small, 1000,
         written({{0, 600, 4}}, ones, "tail", madeSize + 1), madeSize, madeSha, false},
        {"written: a stream length past the patch's end", small, 1000,
         steps.substr(0, 16) + std::string(1, char(steps[16] + 1)) + steps.substr(17), madeSize, madeSha,
         false},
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
