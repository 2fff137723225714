/*
 * Cuts generated data into chunks and checks their lengths, their average and how little an edit
 * disturbs them. Chunker::split returns lengths in order, and the tests turn them either into
 * digests, to count chunks that an edit made new, or into running sums, to see which boundaries
 * moved. Digests suit edits that shift the data after them, positions suit overwrites that keep
 * its length. The edit positions drawn at random come from generators with fixed seeds, so each
 * run tries the same places.
 */
#include <algorithm>
#include <iterator>
#include <map>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "PublishFixture.h"
#include "manifest/Sha256.h"
#include "tools/publish/Chunker.h"
#include "tools/publish/PublishError.h"

using namespace PublishFixture;

namespace {

// Walks the data by the lengths from split: lengths 100 and 50 give the digests of bytes 0 to 99
// and 100 to 149. This relies on the lengths being in order and without gaps.
std::vector<std::string> chunkDigests(const Chunker& chunker, const std::string& data) {
    std::vector<std::string> digests;
    std::size_t offset = 0;
    for (std::size_t length : chunker.split(bytesOf(data))) {
        digests.push_back(Sha256::hex(std::string_view(data).substr(offset, length)));
        offset += length;
    }
    return digests;
}

// Chunks of `edited` that `original` does not have.
std::size_t newChunks(const Chunker& chunker, const std::string& original, const std::string& edited) {
    // Sorted for the binary search below. A new chunk that occurs twice in `edited` counts twice:
    // against chunks a and b, the chunks a, c, c give 2.
    std::vector<std::string> before = chunkDigests(chunker, original);
    std::sort(before.begin(), before.end());
    std::size_t count = 0;
    for (const std::string& digest : chunkDigests(chunker, edited))
        count += !std::binary_search(before.begin(), before.end(), digest);
    return count;
}

} // namespace

TEST(Chunker, ChunksStayWithinTheBoundsAndCoverTheData) {
    const std::vector<ChunkSizes> settings = {
        {64, 256, 1024}, smallChunks, {100 * 1024, 300 * 1024, 900 * 1024}};
    // Random data has an odd length, so the last chunk is a remainder; zeros look the same at
    // every place, which leaves the content nothing to tell one boundary from another; prose lies
    // between the two.
    const std::map<std::string, std::string> inputs = {
        {"random", randomBytes(3 * 1024 * 1024 + 17, 7)},
        {"zeros", std::string(2 * 1024 * 1024, '\0')},
        {"prose", prose(2 * 1024 * 1024)},
    };
    for (const ChunkSizes& sizes : settings) {
        const Chunker chunker(sizes);
        for (const auto& [name, data] : inputs) {
            SCOPED_TRACE(name + " at minimum " + std::to_string(sizes.minimum));
            const std::vector<std::size_t> lengths = chunker.split(bytesOf(data));
            ASSERT_FALSE(lengths.empty());
            EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), std::size_t(0)), data.size());
            // The last chunk is left out because it holds whatever remains and may be shorter than
            // the minimum; only the maximum binds it, as checked after the loop.
            for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
                EXPECT_GE(lengths[i], sizes.minimum) << "chunk " << i;
                EXPECT_LE(lengths[i], sizes.maximum) << "chunk " << i;
            }
            EXPECT_LE(lengths.back(), sizes.maximum);
        }
    }
}

TEST(Chunker, DataAtOrBelowTheMinimumIsOneChunk) {
    const Chunker chunker(smallChunks);
    // A single byte, one byte under the minimum and the minimum itself: none of them may be cut.
    // No data at all gives no chunks, rather than one of length 0.
    for (std::size_t size : {std::size_t(1), smallChunks.minimum - 1, smallChunks.minimum}) {
        const std::string data = randomBytes(size, 3);
        EXPECT_EQ(chunker.split(bytesOf(data)), std::vector<std::size_t>{size});
    }
    EXPECT_TRUE(chunker.split({}).empty());
}

TEST(Chunker, AverageChunkIsTheAskedAverage) {
    // Averages that are powers of two and some that are not, with the usual quarter and four times
    // as bounds and with narrower ones.
    const std::string data = randomBytes(48 * 1024 * 1024, 11);
    for (const ChunkSizes& sizes :
         {smallChunks, ChunkSizes{16 * 1024, 64 * 1024, 256 * 1024},
          ChunkSizes{64 * 1024, 256 * 1024, 1024 * 1024}, ChunkSizes{20 * 1000, 80 * 1000, 320 * 1000},
          ChunkSizes{24 * 1024, 48 * 1024, 96 * 1024}}) {
        const std::size_t chunks = Chunker(sizes).split(bytesOf(data)).size();
        const double average = double(data.size()) / double(chunks);
        // With an average of 64 KiB, 48 MiB make 768 chunks; the 6 percent allowed either way let
        // 725 to 817 pass. Much less data would give fewer chunks and a noisier average.
        EXPECT_NEAR(average / double(sizes.average), 1.0, 0.06)
            << sizes.average << " from " << chunks << " chunks";
    }
}

TEST(Chunker, AnEditChangesOnlyTheChunksAroundIt) {
    const Chunker chunker(smallChunks);
    const std::string original = randomBytes(4 * 1024 * 1024, 5);
    const std::string patch = randomBytes(100, 6);
    const std::size_t middle = original.size() / 2;
    // The inserts and the delete shift all bytes after them, so chunks cut at fixed offsets would
    // nearly all change there; the overwrite keeps the length and the append leaves the old bytes
    // in place.
    const std::map<std::string, std::string> edits = {
        {"insert at the start", patch + original},
        {"insert in the middle", original.substr(0, middle) + patch + original.substr(middle)},
        {"delete in the middle", original.substr(0, middle) + original.substr(middle + 5000)},
        {"overwrite in the middle",
         original.substr(0, middle) + patch + original.substr(middle + patch.size())},
        {"append at the end", original + patch},
    };
    const std::size_t chunks = chunker.split(bytesOf(original)).size();
    // Makes sure that the 3 new chunks allowed below are a small share of the whole.
    ASSERT_GT(chunks, 100u);
    for (const auto& [name, edited] : edits)
        EXPECT_LE(newChunks(chunker, original, edited), 3u) << name << " (of " << chunks << " chunks)";
}

TEST(Chunker, BoundariesFartherThanHalfAnAverageFromAnEditStayPut) {
    // Where a chunk ends depends on the bytes around that place only, not on where the chunk
    // began: overwriting a stretch leaves every boundary beyond half an average (plus the hash's
    // 64 bytes) of it where it was, on either side.
    const Chunker chunker(smallChunks);
    const std::string original = randomBytes(8 * 1024 * 1024, 21);
    // Running sums of the lengths: 100 and 50 give the boundaries 100 and 150. The last one is the
    // size of the data.
    const auto boundaries = [&](const std::string& data) {
        std::vector<std::size_t> ends;
        std::size_t end = 0;
        for (std::size_t length : chunker.split(bytesOf(data)))
            ends.push_back(end += length);
        return ends;
    };
    const std::vector<std::size_t> before = boundaries(original);
    std::mt19937_64 random(22);
    const std::size_t reach = smallChunks.average / 2 + 64;
    for (std::size_t length : {std::size_t(1), std::size_t(5000), std::size_t(100 * 1024)}) {
        // Starts between 1 and 7 MiB into the 8 MiB, so even the 100 KiB edit stays clear of both
        // ends.
        const std::size_t at = 1024 * 1024 + random() % (6 * 1024 * 1024);
        std::string edited = original;
        // Replaces as many bytes as it removes, so positions before and after can be compared
        // directly.
        edited.replace(at, length, randomBytes(length, 23 + length));
        const std::vector<std::size_t> after = boundaries(edited);
        std::vector<std::size_t> moved;
        // Collects boundaries that vanished as well as those that appeared. Both lists must be
        // sorted for this, which running sums are.
        std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                      std::back_inserter(moved));
        // A short edit may move no boundary at all, so only one longer than the reach on both
        // sides is required to.
        if (length > 2 * reach) {
            EXPECT_FALSE(moved.empty()) << "the boundaries inside the edit must go";
        }
        // The reach is added to `end` rather than taken from `at`, which keeps the unsigned
        // arithmetic from wrapping. With a reach of 1000, 5000 bytes edited at 2,000,000 would
        // allow 1,999,000 to 2,006,000.
        for (std::size_t end : moved)
            EXPECT_TRUE(end + reach >= at && end <= at + length + reach)
                << "a boundary at " << end << " moved for " << length << " bytes edited at " << at;
    }
}

TEST(Chunker, SmallEditsAnywhereChangeAboutOneChunk) {
    const Chunker chunker(smallChunks);
    const std::string original = randomBytes(1024 * 1024, 12);
    std::mt19937_64 random(13);
    std::size_t total = 0, worst = 0;
    const int edits = 40;
    for (int i = 0; i < edits; ++i) {
        const std::size_t at = random() % original.size();
        const std::size_t length = 1 + random() % 100;
        std::string edited = original;
        // Odd rounds insert and even ones erase, 20 of each, between 1 and 100 bytes. An erase
        // that would run past the end just stops there.
        if (i % 2)
            edited.insert(at, randomBytes(length, 100 + i));
        else
            edited.erase(at, length);
        const std::size_t changed = newChunks(chunker, original, edited);
        total += changed;
        worst = std::max(worst, changed);
    }
    // At most 60 new chunks over the 40 edits; the bound on the worst one keeps a single bad edit
    // from hiding in the average.
    EXPECT_LE(double(total) / edits, 1.5);
    EXPECT_LE(worst, 3u);
}

TEST(Chunker, RefusesSizesThatDoNotGrow) {
    // The minimum must be at least 64, as the first test uses, and at most half the average: 128
    // would do for 256, 129 doesn't. The last two have an average that isn't below the maximum.
    const std::vector<ChunkSizes> refused = {{32, 256, 1024},  {129, 256, 1024}, {256, 256, 1024},
                                             {512, 256, 1024}, {64, 1024, 1024}, {64, 2048, 1024}};
    for (const ChunkSizes& sizes : refused)
        EXPECT_THROW(Chunker{sizes}, PublishError)
            << sizes.minimum << "/" << sizes.average << "/" << sizes.maximum;
}
