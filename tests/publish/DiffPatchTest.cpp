#include <gtest/gtest.h>

#include "PublishFixture.h"
#include "manifest/Sha256.h"
#include "tools/publish/DiffPatchMaker.h"
#include "tools/publish/PatchMaker.h"
#include "transfer/DiffPatch.h"

using namespace PublishFixture;

namespace {

// `base` as a recompiled program has it: a few bytes inserted near the start, and from there on
// every 32nd byte (an address) a little higher.
std::string recompiled(const std::string& base) {
    std::string target = base;
    target.insert(4096, "new code");
    for (std::size_t i = 8192; i < target.size(); i += 32)
        target[i] = char(target[i] + 3);
    return target;
}

} // namespace

TEST(DiffPatch, RecompiledCodeGetsTheBsdiffFormatWhichMakesItsTarget) {
    const std::string base = randomBytes(1 << 20, 11);
    const std::string target = recompiled(base);
    const std::string patch = PatchMaker::make(bytesOf(base), bytesOf(target), 2);
    // zstd finds no match longer than 31 bytes here; the diff bytes are mostly zeros.
    EXPECT_TRUE(DiffPatch::is(bytesOf(patch)));
    EXPECT_LT(patch.size(), target.size() / 20);
    EXPECT_TRUE(PatchMaker::makes(bytesOf(base), patch, std::int64_t(target.size()), Sha256::hex(target)));
    EXPECT_FALSE(PatchMaker::makes(bytesOf(base), patch, std::int64_t(target.size()), Sha256::hex(base)));
    std::string otherBase = base;
    otherBase[100000] ^= 0x10;
    EXPECT_FALSE(
        PatchMaker::makes(bytesOf(otherBase), patch, std::int64_t(target.size()), Sha256::hex(target)));
}

TEST(DiffPatch, TheSamePairMakesTheSameBytesOnAnyNumberOfCores) {
    // More than one piece of the scan, so that pieces are shared among the workers.
    const std::string base = randomBytes(std::size_t(DiffPatchMaker::pieceSize) + (1 << 20), 12);
    const std::string target = recompiled(base);
    const std::string one = DiffPatchMaker::make(bytesOf(base), bytesOf(target), 1);
    EXPECT_EQ(DiffPatchMaker::make(bytesOf(base), bytesOf(target), 2), one);
    EXPECT_EQ(DiffPatchMaker::make(bytesOf(base), bytesOf(target), 5), one);
    EXPECT_TRUE(PatchMaker::makes(bytesOf(base), one, std::int64_t(target.size()), Sha256::hex(target)));
}

TEST(DiffPatch, ABaseOrTargetOfNoBytes) {
    const std::string content = randomBytes(5000, 13);
    for (const auto& [base, target] :
         {std::pair<std::string, std::string>{content, ""}, {"", content}, {"", ""}}) {
        const std::string patch = DiffPatchMaker::make(bytesOf(base), bytesOf(target), 1);
        EXPECT_TRUE(
            PatchMaker::makes(bytesOf(base), patch, std::int64_t(target.size()), Sha256::hex(target)));
    }
}
