#include "tools/publish/ServerLock.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/FileIO.h"

namespace fs = std::filesystem;

fs::path ServerLock::fileIn(const fs::path& server) {
    return server / ".zirn-publish.lock";
}

ServerLock::ServerLock(const fs::path& server, const std::function<void()>& waiting) {
    std::error_code error;
    fs::create_directories(server, error);
    if (error)
        FileIO::fail("create the server directory", server, error.value());
    const fs::path file = fileIn(server);
    file_ = FileIO::Descriptor(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file_)
        FileIO::fail("open the lock file", file, errno);
    if (::flock(file_.fd(), LOCK_EX | LOCK_NB) == 0)
        return;
    if (errno == EWOULDBLOCK && waiting)
        waiting();
    int result;
    while ((result = ::flock(file_.fd(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0)
        FileIO::fail("lock", file, errno);
}
