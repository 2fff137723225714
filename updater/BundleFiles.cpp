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
    FileSystem::startFlush(out.fd());
    if (const int error = out.close())
        FileIO::fail("copy", dest, error);
}

bool link(const fs::path& source, const fs::path& dest) {
    return ::link(source.c_str(), dest.c_str()) == 0;
}

bool linksWork(const fs::path& dir) {
    const fs::path probe = dir / ".link-probe";
    const fs::path second = dir / ".link-probe-2";
    ::unlink(second.c_str());
    try {
        FileIO::Descriptor::replace(probe);
    } catch (const FileIO::Error&) {
        return false;
    }
    const bool works = link(probe, second);
    ::unlink(second.c_str());
    ::unlink(probe.c_str());
    return works;
}

} // namespace BundleFiles
