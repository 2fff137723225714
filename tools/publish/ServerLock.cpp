#include "tools/publish/ServerLock.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

fs::path ServerLock::fileIn(const fs::path& server) {
    return server / ".zirn-publish.lock";
}

ServerLock::ServerLock(const fs::path& server, const std::function<void()>& waiting) {
    std::error_code error;
    fs::create_directories(server, error);
    if (error)
        throw std::system_error(error, "Couldn't create the server directory " + server.string());
    const fs::path file = fileIn(server);
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(),
                                "Couldn't open the lock file " + file.string());
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
        return;
    if (errno == EWOULDBLOCK && waiting)
        waiting();
    int result;
    while ((result = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "Couldn't lock " + file.string());
    }
}

ServerLock::~ServerLock() {
    ::close(fd_);
}
