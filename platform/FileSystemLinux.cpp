#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace FileSystem {

int clone(const std::filesystem::path& source, const std::filesystem::path& dest) noexcept {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return errno;
    const int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    int error = out < 0 ? errno : 0;
    if (!error && ::ioctl(out, FICLONE, in) != 0)
        error = errno;
    if (out >= 0 && ::close(out) != 0 && !error)
        error = errno;
    ::close(in);
    if (error && out >= 0)
        ::unlink(dest.c_str());
    return error;
}

int copy(int in, int out) noexcept {
    bool useSendfile = false;
    for (;;) {
        const ssize_t n = useSendfile ? ::sendfile(out, in, nullptr, 1 << 30)
                                      : ::copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        // copy_file_range refuses some pairs of file systems, and older kernels lack it.
        if (!useSendfile && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            useSendfile = true;
            continue;
        }
        return errno;
    }
}

int reserve(int fd, std::int64_t size) noexcept {
    // posix_fallocate returns the error itself; where the file system has no fallocate, glibc
    // writes the blocks.
    return ::posix_fallocate(fd, 0, off_t(size));
}

int flush(int fd) noexcept {
    return ::fsync(fd) == 0 ? 0 : errno;
}

int writeOut(int fd) noexcept {
    return flush(fd);
}

int barrier(int fd) noexcept {
    return ::syncfs(fd) == 0 ? 0 : errno;
}

int commitNames(int fd) noexcept {
    // btrfs commits its current transaction, which holds every change of names and extents, and
    // (unless mounted with flushoncommit) no other file's unwritten data.
    __u64 transaction = 0;
    if (::ioctl(fd, BTRFS_IOC_START_SYNC, &transaction) != 0 ||
        ::ioctl(fd, BTRFS_IOC_WAIT_SYNC, &transaction) != 0)
        return errno == ENOTTY ? ENOTSUP : errno;
    return 0;
}

Volume volumeOf(const std::filesystem::path& path) noexcept {
    Volume volume;
    struct statfs about;
    if (::statfs(path.c_str(), &about) == 0) {
        switch (static_cast<unsigned long>(about.f_type)) {
        // A flush per clone or folder writes a log of its own each time (0.75 s for the 1 GiB
        // update's 300 clones); one transaction commit takes them all at once. Not syncfs, which
        // also waits for every other program's unwritten data (docs/architecture.md).
        case BTRFS_SUPER_MAGIC:
            volume.durability = Durability::writtenThenCommit;
            break;
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case 0xFF534D42: // CIFS
        case 0xFE534D42: // SMB2
        case V9FS_MAGIC:
        case CEPH_SUPER_MAGIC:
            volume.networked = true;
            break;
        default:
            break;
        }
    }
    if (const char* chosen = std::getenv("ZIRN_DURABILITY")) {
        if (std::strcmp(chosen, "each") == 0)
            volume.durability = Durability::eachFile;
        else if (std::strcmp(chosen, "commit") == 0)
            volume.durability = Durability::writtenThenCommit;
        else if (std::strcmp(chosen, "barrier") == 0)
            volume.durability = Durability::barrierOnly;
    }
    return volume;
}

void startFlush(int fd) noexcept {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void tuneAllocator() noexcept {
    // A fixed threshold: blocks of 256 KiB and more get memory of their own and give it back.
    // glibc otherwise raises the threshold after freeing one such block (the manifest's body), and
    // later mid-size buffers settle in a heap that never shrinks: the peak memory of a first
    // install grew with the build's size (bench/run.sh big).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Fixing that threshold also leaves the trim threshold at its 128 KiB default, so the heaps of
    // the transfer threads gave their top back to the system after nearly every block and faulted
    // it in again for the next: about 20,000 page faults and a tenth of a first install's time.
    // Measured again once blocks went through a reused ring per transfer instead of a string each:
    // without these two calls a 1 GiB first install takes 3,700-4,300 page faults instead of
    // 2,300-2,500 and 4.5 s instead of 4.3-4.5 s, at the same peak memory: still worth its lines.
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

} // namespace FileSystem
