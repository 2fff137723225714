#pragma once

#include <cstddef>
#include <cstdint>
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

// Content-defined chunking with a gear hash and normalized chunking (FastCDC). A boundary
// depends only on the 64 bytes before it, so an edit moves the boundaries next to it and no
// others. The gear table and the masks are part of the published format: changing them moves
// every boundary and makes every player download every chunk again.
class Chunker {
public:
    // Throws PublishError unless 64 <= minimum < average < maximum.
    explicit Chunker(ChunkSizes sizes = {});

    const ChunkSizes& sizes() const { return sizes_; }

    // Length of the chunk that starts at data[0]; `data` runs to the end of the file.
    std::size_t next(std::span<const std::uint8_t> data) const;
    // Lengths of all chunks of `data`, in order; they add up to data.size().
    std::vector<std::size_t> split(std::span<const std::uint8_t> data) const;

private:
    static std::size_t normalPoint(const ChunkSizes& sizes, double strictChance, double looseChance);

    ChunkSizes sizes_;
    std::uint64_t strictMask_; // before the normal point: fewer cut points
    std::uint64_t looseMask_;  // from the normal point on: more cut points
    std::size_t normal_;       // places the chunks' mean length at the asked average
};
