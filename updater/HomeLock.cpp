#include "updater/HomeLock.h"

#include <cerrno>

#include <sys/file.h>

#include "platform/FileIO.h"

std::optional<HomeLock> HomeLock::tryAcquire(const std::filesystem::path& home) {
    // flock on the directory itself: no lock file to leave behind or to collide with a bundle name.
    FileIO::Descriptor directory = FileIO::Descriptor::openDirectory(home);
    if (::flock(directory.fd(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return std::nullopt;
        FileIO::fail("lock the folder", home, errno);
    }
    return HomeLock(std::move(directory));
}
