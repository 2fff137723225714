#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Patches in the bsdiff family's format (transfer/DiffPatch.h), made by the matching of Colin
// Percival's "Naive differences of executable code" (2003) over a suffix array of the base
// (libdivsufsort): the target is scanned for spans that agree with the base byte for byte in
// most places, which become diff bytes, and what lies between them becomes extra bytes.
namespace DiffPatchMaker {

// The largest base the suffix array indexes (its positions are 32-bit).
inline constexpr std::int64_t baseMax = 0x7fffffff;

// The target is scanned in pieces of this size, each against the whole base and each on the
// next free worker; the patch is the pieces' spans in order. Pieces follow from the size alone,
// so that the same pair makes the same patch on any number of cores.
inline constexpr std::int64_t pieceSize = std::int64_t(8) << 20;

// The patch that turns `base` (at most baseMax bytes) into `target`, scanned and compressed on
// `threads` workers. Throws std::runtime_error when the suffix array or zstd fails.
std::string make(std::span<const std::uint8_t> base, std::span<const std::uint8_t> target, unsigned threads);

// One step of a patch: move in the base by `seek`, add `add` diff bytes, copy `copy` extra bytes.
struct Triple {
    std::int64_t seek = 0;
    std::int64_t add = 0;
    std::int64_t copy = 0;
};

// A patch of these triples and streams for a target of `size` bytes, as it is laid out: what
// make() writes, and what tests write to make patches of their own.
std::string assemble(std::span<const Triple> triples, std::string_view diff, std::string_view extra,
                     std::int64_t size, unsigned threads);

} // namespace DiffPatchMaker
