#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

class Sha256;

// The second format of binary patches between builds, of the bsdiff family: the target is made of
// spans that add "diff" bytes to bytes of the base (approximate matches, which absorb the shifted
// addresses of recompiled code) and spans of "extra" bytes of its own.
//
// Layout, the header's integers as signed 64-bit little-endian:
//   "ZIRNBSD1"     8 bytes (never the start of a zstd frame)
//   target size, then the lengths of the four streams
//   control:       triples (seek, add, copy), each number an unsigned LEB128 (seek zigzag-coded:
//                  2s for s ≥ 0, -2s-1 below; 28 MB where 64-bit numbers took 114 MB for a 297 MB
//                  executable): move the base position by `seek`, then add `add` diff bytes to as
//                  many base bytes from there (the position moves past them), then copy `copy`
//                  extra bytes; every triple makes at least one byte
//   zero runs:     the diff bytes (byte by byte modulo 256) are mostly zeros; they are r0 zeros,
//   diff values:   v0, r1 zeros, v1, …, vk-1, rk zeros, the runs r0 … rk (unsigned LEB128) in one
//                  stream and the values v0 … vk-1 in the other, which a general compressor packs
//                  far better than the bytes as they come (79 KB against 101 KB for the diff bytes
//                  of a 22 MB library over its hotfix)
//   extra:         the target's own bytes
// Each stream is one zstd frame; they follow one another and end the patch. Each frame's window
// is at most 2^`windowLogMax` bytes, so that decoding them holds little memory.
namespace DiffPatch {

inline constexpr char magic[8] = {'Z', 'I', 'R', 'N', 'B', 'S', 'D', '1'};
inline constexpr std::size_t headerSize = 48;
inline constexpr int windowLogMax = 23;

// Whether `patch` starts as a patch of this format.
bool is(std::span<const std::uint8_t> patch);

// What is wrong with a patch, in a few words ("it ends early").
struct Damaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes to `out` (exactly the target's size) what `patch` makes of `base`, and hands each span
// to `digest` as it is made. Throws Damaged when the patch doesn't make `out.size()` bytes from
// this base: a span outside the base or past the target's end, a stream that ends early or goes
// on after the target, bytes after the streams. Holds about 4 × 2^windowLogMax bytes of memory
// of its own, whatever the sizes.
void apply(std::span<const std::uint8_t> base, std::span<const std::uint8_t> patch,
           std::span<std::uint8_t> out, Sha256& digest);

} // namespace DiffPatch
