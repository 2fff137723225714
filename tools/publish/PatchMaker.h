#pragma once

#include <cstdint>
#include <span>
#include <string>

// Binary patches from a file of an earlier build to a file of this one, as the launcher applies
// them (transfer/PatchApply.h): one zstd frame whose reference is the base's whole content, with
// long-distance matching over a window that reaches from the start of the base to the end of the
// target.
namespace PatchMaker {

// From this size up a target is cut among several workers; smaller ones are made side by side,
// one per core.
inline constexpr std::int64_t threadedFrom = std::int64_t(32) << 20;

// The patch that turns `base` into `target`. The level and the use of threads follow from the
// target's size alone, so that the same pair always makes the same bytes with the same libzstd
// (a repair remakes a lost patch and finds it under its recorded digest): a large target is cut
// among `threads` workers. Throws std::runtime_error when zstd fails (out of memory).
std::string make(std::span<const std::uint8_t> base, std::span<const std::uint8_t> target, unsigned threads);

// Whether `patch` applied to `base` makes content of `size` bytes whose SHA-256 is `sha256`.
bool makes(std::span<const std::uint8_t> base, const std::string& patch, std::int64_t size,
           const std::string& sha256);

} // namespace PatchMaker
