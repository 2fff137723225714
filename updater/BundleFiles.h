#pragma once

#include <filesystem>

// How the assembly places a file in the new bundle without writing its bytes where it can,
// failing with the system's own description.
namespace BundleFiles {

// A new file at `dest` (nothing may be there) with the content of `source`, by the file system's
// own means: a clone where offered, else a copy in the kernel.
void copy(const std::filesystem::path& source, const std::filesystem::path& dest);

// A new file at `dest` (nothing may be there) with the content of `source`, as a second name of the
// same file (a hard link: no byte moves), else by copy(). For a file that nothing will change and
// whose first name is about to go.
void link(const std::filesystem::path& source, const std::filesystem::path& dest);

} // namespace BundleFiles
