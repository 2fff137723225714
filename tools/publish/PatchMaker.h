#pragma once

#include <cstdint>
#include <span>
#include <string>

// Binary patches from a file of an earlier build to a file of this one, as the launcher applies
// them (transfer/PatchApply.h), in the smaller of two formats:
// - one zstd frame whose reference is the base's whole content, with long-distance matching over a
//   window that reaches from the start of the base to the end of the target;
// - a patch of the bsdiff family (DiffPatchMaker.h), whose diff bytes absorb the addresses that
//   shift everywhere in recompiled code.
// Measured on three pairs of successive releases (libzstd 1.5.4, libdivsufsort 2.0.1, 2 cores,
// wall time beside other jobs), zstd at level 19 with long-distance matching against the bsdiff
// family: a 22 MB library's hotfix 0.22 MB (8 s) against 0.08 MB (1 s); a runtime's 24 MB
// library 2.11 MB (23 s) against 0.94 MB (7 s) and its 129 MB archive file 1.44 MB (48 s)
// against 0.85 MB (18 s); a 297 MB executable over its 279 MB predecessor 77.7 MB (374 s)
// against 68.5 MB (240 s, 370 s of processor time). Both at full strength on that executable take
// longer than the 10 minutes a release of it may take on a busy machine, so from `quickFrom` up
// zstd works at level 9 (89 MB there in 17 s of processor time; 2.15 MB for the archive file in
// 2 s), which only stands in where the other format does worse or can't be made (a base past
// 2 GiB). A release of that executable's build, patches included, then took 201 s.
namespace PatchMaker {

// From this size up a target is cut among several workers; smaller ones are made side by side,
// one per core.
inline constexpr std::int64_t threadedFrom = std::int64_t(32) << 20;

// From this size up a target's zstd frame is made at a quick level.
inline constexpr std::int64_t quickFrom = std::int64_t(64) << 20;

// The patch that turns `base` into `target`: the smaller of the two formats'. Levels, pieces and
// the use of threads follow from the sizes alone, so that the same pair always makes the same
// bytes with the same libzstd and libdivsufsort (a repair remakes a lost patch and finds it under
// its recorded digest): a large target is cut among `threads` workers. Throws std::runtime_error
// when zstd or the suffix sort fails (out of memory).
std::string make(std::span<const std::uint8_t> base, std::span<const std::uint8_t> target, unsigned threads);

// Whether `patch` (of either format) applied to `base` makes content of `size` bytes whose SHA-256 is
// `sha256`.
bool makes(std::span<const std::uint8_t> base, const std::string& patch, std::int64_t size,
           const std::string& sha256);

} // namespace PatchMaker
