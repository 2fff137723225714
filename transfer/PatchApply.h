#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Binary patches between builds, from the content of a file of an earlier build, in either of two
// formats told apart by their first bytes: a zstd frame whose reference (its dictionary, as a
// prefix) is that content, or a patch of the bsdiff family (transfer/DiffPatch.h). Making one is
// the publisher's; applying it the launcher's.
namespace PatchApply {

// The largest window a patch may ask for: 2 GiB, zstd's limit. Output lands in a mapping of the
// file being written, so the window costs no memory of its own.
inline constexpr int windowLogMax = 31;

// Writes to `to` the content the patch at `patch` makes of the file at `base` (which must be
// `baseSize` bytes long), and keeps it only when it is `size` bytes whose SHA-256 is `sha256`. The
// content is written under `to`'s ".part" name and moved into place once it verified, so `to` only
// ever holds verified content. Throws FileIO::Error for a file that can't be read or written,
// LauncherError when the patch is damaged or makes other content.
//
// Memory: the base and the patch are read through mappings and the output is written through one,
// so what stays resident beyond the page cache is zstd's context (a few hundred KiB) for a zstd
// frame, and for the other format its four streams' windows (DiffPatch::windowLogMax, 32 MiB in
// all) and small buffers.
void apply(const std::filesystem::path& base, std::int64_t baseSize, const std::filesystem::path& patch,
           const std::filesystem::path& to, std::int64_t size, const std::string& sha256);

} // namespace PatchApply
