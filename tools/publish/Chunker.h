#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Bounds of content-defined chunks, in bytes. 1 MiB on average: with a round trip per chunk, smaller
// chunks make a large build's first install several times slower for a few MB less per update
// (bench/run.sh chunks; README, "Publishing your own builds").
struct ChunkSizes {
    std::size_t minimum = 256 * 1024;
    std::size_t average = 1024 * 1024;
    std::size_t maximum = 4 * 1024 * 1024;
};

// Content-defined chunking at the local maxima of a gear hash. A chunk ends after a byte whose hash
// (of the 64 bytes up to it) is larger than the hash at every other byte within half an average on
// either side. Whether a byte ends a chunk thus depends only on the bytes around it, never on
// where the chunk began, so an edit moves no boundary farther than half an average from it; and
// boundaries are at least half an average apart, which keeps chunk lengths close to the average.
// Chunks shorter than the minimum are joined to the next, and a chunk that reaches the maximum
// ends there. The gear table and the rule are part of the published format: changing them moves
// every boundary and makes every player download every chunk again.
class Chunker {
public:
    // Throws PublishError unless 64 <= minimum <= average / 2 and average < maximum.
    explicit Chunker(ChunkSizes sizes = {});

    const ChunkSizes& sizes() const { return sizes_; }

    // Lengths of all chunks of `data`, a whole file, in order; they add up to data.size(). Every
    // chunk but the last is at least the minimum long; none is longer than the maximum.
    std::vector<std::size_t> split(std::span<const std::uint8_t> data) const;
    // The same lengths, each handed to `take` as soon as the bytes that fix it have been read (at
    // most half an average plus the largest chunk past its start), so that a caller can work on a
    // chunk while the rest of the file is still being split.
    void split(std::span<const std::uint8_t> data, const std::function<void(std::size_t)>& take) const;

private:
    ChunkSizes sizes_;
    std::size_t reach_;       // how far on either side a boundary's hash must be the largest
    std::uint64_t threshold_; // smaller hashes are never boundaries, which spares comparing them
};
