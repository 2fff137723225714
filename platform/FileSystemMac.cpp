// The file-system calls of macOS: clones on APFS, copies through copyfile(3), and flushes that
// reach past the drive's cache (F_FULLFSYNC).
#include "platform/FileSystem.h"

#include <cerrno>
#include <climits>
#include <string>

#include <copyfile.h>
#include <fcntl.h>
#include <sys/clonefile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies by reading and writing, from the current offsets.
int copyByReading(int in, int out) noexcept {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(out, buffer + done, std::size_t(n - done));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += written;
        }
    }
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

namespace FileSystem {

// APFS clones only into a new name (fclonefileat), not into a file that is already open. So the
// clone is made beside the empty file, renamed over it, and put in place of its descriptor: the
// caller's `out` then is the clone, with the empty file's mode and descriptor flags.
int clone(int in, int out) noexcept {
    struct stat empty;
    if (::fstat(out, &empty) != 0)
        return errno;
    if (!S_ISREG(empty.st_mode) || empty.st_size != 0)
        return ENOTSUP;
    char path[PATH_MAX];
    if (::fcntl(out, F_GETPATH, path) != 0)
        return ENOTSUP;
    struct stat named;
    if (::lstat(path, &named) != 0 || !sameFile(named, empty))
        return ENOTSUP;

    const std::string clonePath = std::string(path) + ".clone-" + std::to_string(::getpid());
    if (::fclonefileat(in, AT_FDCWD, clonePath.c_str(), CLONE_NOFOLLOW) != 0) {
        const int error = errno;
        if (error != EEXIST)
            return error;
        // Left by an earlier run that ended between the clone and the rename.
        if (::unlink(clonePath.c_str()) != 0 ||
            ::fclonefileat(in, AT_FDCWD, clonePath.c_str(), CLONE_NOFOLLOW) != 0)
            return errno;
    }
    const int status = ::fcntl(out, F_GETFL);
    const int descriptorFlags = ::fcntl(out, F_GETFD);
    const int cloned =
        status < 0 ? -1
                   : ::open(clonePath.c_str(), (status & (O_ACCMODE | O_APPEND)) | O_NOFOLLOW | O_CLOEXEC);
    if (cloned < 0 || descriptorFlags < 0 || ::fchmod(cloned, empty.st_mode & 07777) != 0 ||
        ::rename(clonePath.c_str(), path) != 0) {
        const int error = errno;
        if (cloned >= 0)
            ::close(cloned);
        ::unlink(clonePath.c_str());
        return error;
    }
    // From here the name holds the clone; the descriptor follows it.
    int result = 0;
    while (::dup2(cloned, out) < 0) {
        if (errno != EINTR) {
            result = errno;
            break;
        }
    }
    ::close(cloned);
    // dup2 clears close-on-exec; the caller's descriptor keeps the flags it had.
    if (result == 0 && ::fcntl(out, F_SETFD, descriptorFlags) != 0)
        result = errno;
    return result;
}

int copy(int in, int out) noexcept {
    // fcopyfile copies whole files; from other offsets the bytes are read and written here.
    if (::lseek(in, 0, SEEK_CUR) == 0 && ::lseek(out, 0, SEEK_CUR) == 0)
        return ::fcopyfile(in, out, nullptr, COPYFILE_DATA) == 0 ? 0 : errno;
    return copyByReading(in, out);
}

int flush(int fd) noexcept {
    // fsync leaves the data in the drive's cache; F_FULLFSYNC asks the drive to write it, and
    // file systems without it (network, FAT) refuse it, where fsync is the best there is.
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
    return ::fsync(fd) == 0 ? 0 : errno;
}

int flushAll(int) noexcept {
    return ENOSYS;
}

// macOS's allocator gives large blocks back to the system by itself; nothing to tune.
void tuneAllocator() noexcept {}

} // namespace FileSystem
