#pragma once

#include <filesystem>

// How the assembly places a file in the new bundle without writing its bytes where it can,
// failing with the system's own description.
namespace BundleFiles {

// A new file at `dest` (nothing may be there) with the content of `source`, by the file system's
// own means: a clone where offered, else a copy in the kernel.
void copy(const std::filesystem::path& source, const std::filesystem::path& dest);

// `dest` (nothing may be there) as a second name of `source` (a hard link: no byte moves), when
// the file system allows it; false where it doesn't (no links, another volume, too many links).
bool link(const std::filesystem::path& source, const std::filesystem::path& dest);

// Whether `dir`'s file system takes hard links; tried with a file of our own there.
bool linksWork(const std::filesystem::path& dir);

} // namespace BundleFiles
