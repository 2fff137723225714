// The file-system calls of macOS: clones on APFS, copies through copyfile(3), flushes that reach
// past the drive's cache (F_FULLFSYNC) and barriers that order what reaches it (F_BARRIERFSYNC).
#include "platform/FileIO.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <copyfile.h>
#include <fcntl.h>
#include <sys/clonefile.h>
#include <sys/mount.h>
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
        if (const int error = FileIO::writeAll(out, buffer, std::size_t(n)))
            return error;
    }
}

} // namespace

namespace FileSystem {

int clone(const std::filesystem::path& source, const std::filesystem::path& dest) noexcept {
    // APFS clones into a new name; elsewhere clonefile refuses (ENOTSUP, EXDEV) and leaves nothing.
    return ::clonefile(source.c_str(), dest.c_str(), CLONE_NOFOLLOW) == 0 ? 0 : errno;
}

int copy(int in, int out) noexcept {
    // fcopyfile copies whole files; from other offsets the bytes are read and written here.
    if (::lseek(in, 0, SEEK_CUR) == 0 && ::lseek(out, 0, SEEK_CUR) == 0)
        return ::fcopyfile(in, out, nullptr, COPYFILE_DATA) == 0 ? 0 : errno;
    return copyByReading(in, out);
}

int reserve(int fd, std::int64_t size) noexcept {
    // F_PREALLOCATE reserves the blocks (contiguous if it can, else any), ftruncate sets the length.
    fstore_t store{F_ALLOCATECONTIG, F_PEOFPOSMODE, 0, off_t(size), 0};
    if (::fcntl(fd, F_PREALLOCATE, &store) != 0) {
        store.fst_flags = F_ALLOCATEALL;
        if (::fcntl(fd, F_PREALLOCATE, &store) != 0)
            return errno;
    }
    return ::ftruncate(fd, off_t(size)) == 0 ? 0 : errno;
}

int flush(int fd) noexcept {
    // fsync leaves the data in the drive's cache; F_FULLFSYNC asks the drive to write it, and
    // file systems without it (network, FAT) refuse it, where fsync is the best there is.
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
    return ::fsync(fd) == 0 ? 0 : errno;
}

int writeOut(int fd) noexcept {
    return ::fsync(fd) == 0 ? 0 : errno;
}

int barrier(int fd) noexcept {
    // F_BARRIERFSYNC hands the data over and keeps everything written later from reaching the disk
    // before it, without emptying the drive's whole cache; F_FULLFSYNC empties it, where the
    // barrier isn't offered.
#ifdef F_BARRIERFSYNC
    if (::fcntl(fd, F_BARRIERFSYNC) == 0)
        return 0;
#endif
    return flush(fd);
}

// No file system of macOS commits names apart from data.
int commitNames(int) noexcept {
    return ENOTSUP;
}

Volume volumeOf(const std::filesystem::path& path) noexcept {
    Volume volume;
    volume.durability = Durability::eachFileThenBarrier;
    struct statfs about;
    if (::statfs(path.c_str(), &about) == 0 && (about.f_flags & MNT_LOCAL) == 0)
        volume.networked = true;
    if (const char* chosen = std::getenv("ZIRN_DURABILITY")) {
        if (std::strcmp(chosen, "each") == 0 || std::strcmp(chosen, "commit") == 0)
            volume.durability = Durability::eachFileThenBarrier;
        else if (std::strcmp(chosen, "barrier") == 0)
            volume.durability = Durability::barrierOnly;
    }
    return volume;
}

// macOS has no call that only starts writeback; flush() does it all.
void startFlush(int) noexcept {}

// macOS's allocator gives large blocks back to the system by itself; nothing to tune.
void tuneAllocator() noexcept {}

} // namespace FileSystem
