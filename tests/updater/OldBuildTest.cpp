/*
 * Checks what an OldBuild takes over from an installation: which files it admits and where it
 * finds each chunk. A test writes a manifest by hand, lays out a directory that agrees with it
 * only in part, and constructs the OldBuild from the two. Type and size on disk decide admission,
 * and the recorded hashes decide what has() answers. No file's content is made to fit its hash.
 */
#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "TempDir.h"
#include "updater/OldBuild.h"

namespace fs = std::filesystem;

namespace {

Manifest::Piece piece(char c, std::int64_t size) {
    // The hash is one character repeated to the 64 digits of a hex SHA-256, so a test can name a
    // chunk by that character. The piece isn't deflated, so its packed size equals its size.
    return {std::string(64, c), size, false, size};
}

Manifest::File chunked(const std::string& path, std::vector<Manifest::Piece> pieces) {
    std::int64_t size = 0;
    for (const auto& p : pieces)
        size += p.size;
    return {path, size, std::string(64, 'f'), false, size, false, std::move(pieces)};
}

} // namespace

TEST(OldBuild, NoInstalledManifestKnowsNothing) {
    TempDir dir;
    OldBuild old(std::nullopt, dir / "ZIRN.app");
    EXPECT_TRUE(old.files.empty());
    EXPECT_TRUE(old.chunks.empty());
    EXPECT_FALSE(old.has({"a", 0, std::string(64, '0'), false, 0, false, {}}));
}

TEST(OldBuild, AdmitsFilesOfTheRecordedSizeAndIndexesTheirPieces) {
    TempDir dir;
    const fs::path root = dir / "ZIRN.app";
    Manifest installed;
    installed.files = {
        chunked("a.pak", {piece('1', 10), piece('2', 20), piece('3', 30)}),
        chunked("b.pak",
                {piece('2', 20), piece('4', 5), piece('4', 5)}), // repeats: the first occurrence wins
        chunked("deleted.pak", {piece('5', 7)}),
        chunked("resized.pak", {piece('6', 7)}),
        {"altered.txt", 4, std::string(64, 'a'), false, 4, false, {}},
        {"dir-with-file-size", 0, std::string(64, 'd'), false, 0, false, {}},
        {"link", 4, std::string(64, 'l'), false, 4, false, {}},
    };
    // These lengths decide admission: 10 + 20 + 30 = 60 and 20 + 5 + 5 = 30 match the manifest,
    // while resized.pak gets 8 bytes against 7 recorded.
    writeFile(root / "a.pak", std::string(60, 'x'));
    writeFile(root / "b.pak", std::string(30, 'x'));
    writeFile(root / "resized.pak", std::string(8, 'x'));
    writeFile(root / "altered.txt", "ABCD"); // right size, wrong content: trusted
    fs::create_directories(root / "dir-with-file-size");
    // The link leads to a file of just the recorded 4 bytes, so a check that followed it would
    // admit it.
    fs::create_symlink("altered.txt", root / "link");

    OldBuild old(installed, root);

    EXPECT_EQ(old.root, root);
    std::vector<std::string> admitted;
    for (const auto& [path, file] : old.files)
        admitted.emplace_back(path);
    std::sort(admitted.begin(), admitted.end());
    EXPECT_EQ(admitted, (std::vector<std::string>{"a.pak", "altered.txt", "b.pak"}));

    using Where = std::pair<std::string_view, std::int64_t>;
    EXPECT_EQ(old.chunks.at(std::string(64, '1')), Where("a.pak", 0));
    // Chunk 2 also starts b.pak; the earlier file in the manifest wins.
    EXPECT_EQ(old.chunks.at(std::string(64, '2')), Where("a.pak", 10));
    EXPECT_EQ(old.chunks.at(std::string(64, '3')), Where("a.pak", 30));
    EXPECT_EQ(old.chunks.at(std::string(64, '4')), Where("b.pak", 20));
    EXPECT_FALSE(old.chunks.contains(std::string(64, '5')));
    EXPECT_FALSE(old.chunks.contains(std::string(64, '6')));

    // Index 4 is altered.txt. Path and recorded hash must both match, as the two changed copies
    // below show.
    EXPECT_TRUE(old.has(installed.files[4]));
    Manifest::File changed = installed.files[4];
    changed.sha256 = std::string(64, 'b');
    EXPECT_FALSE(old.has(changed));
    Manifest::File moved = installed.files[4];
    moved.path = "elsewhere.txt";
    EXPECT_FALSE(old.has(moved));
}
