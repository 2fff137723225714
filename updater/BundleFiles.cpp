#include "updater/BundleFiles.h"

#include <cerrno>

#include <unistd.h>

#include "platform/FileIO.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace BundleFiles {

void copy(const fs::path& source, const fs::path& dest) {
    if (FileSystem::clone(source, dest) == 0)
        return;
    const FileIO::Descriptor in = FileIO::Descriptor::openForReading(source);
    FileIO::Descriptor out = FileIO::Descriptor::createNew(dest);
    if (const int error = FileSystem::copy(in.fd(), out.fd()))
        FileIO::fail("copy", dest, error);
    if (const int error = out.close())
        FileIO::fail("copy", dest, error);
}

void link(const fs::path& source, const fs::path& dest) {
    // Where the file system refuses (no links, another volume, a name already there), the copy
    // does the work or fails with its own description.
    if (::link(source.c_str(), dest.c_str()) != 0)
        BundleFiles::copy(source, dest);
}

} // namespace BundleFiles
