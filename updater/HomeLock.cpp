#include "updater/HomeLock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "updater/BundleFiles.h"

std::optional<HomeLock> HomeLock::tryAcquire(const std::filesystem::path& home) {
    // flock on the directory itself: no lock file to leave behind or to collide with a bundle name.
    const int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        BundleFiles::fail("open the folder", home, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return std::nullopt;
        BundleFiles::fail("lock the folder", home, error);
    }
    return HomeLock(fd);
}

HomeLock::HomeLock(HomeLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HomeLock& HomeLock::operator=(HomeLock&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

HomeLock::~HomeLock() {
    if (fd_ >= 0)
        ::close(fd_);
}
