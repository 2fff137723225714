#pragma once

#include <cstdint>
#include <span>

// A quick look for content that DEFLATE can't shrink: what is already compressed or encrypted
// (images, audio, video, archives), which makes up much of a game. Its bytes are spread evenly
// over all 256 values, so coding them one by one saves nothing, and nothing in it repeats within
// DEFLATE's 32 KiB reach, so there is nothing to refer back to. Both are estimated from samples
// (about a third of the bytes), several times faster than trying to compress it; content that
// passes either test is compressed as usual.
namespace Incompressible {
bool looksSo(std::span<const std::uint8_t> content);
} // namespace Incompressible
