/*
 * Turns POSIX open, read, write and rename calls into owned descriptors and exceptions that name
 * the file. The low-level loops, writeAll on a raw descriptor and readAt, report errors as return
 * values; the functions above them pass such an error to fail(), which throws. readFile and
 * readInBlocks share readAt, while replaceAtomically chains replace, writeAll, flush, close and
 * commit, in that order. Descriptors close themselves when an exception unwinds, so no path needs
 * its own cleanup for them.
 */
#include "platform/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace FileIO {

void fail(const std::string& action, const fs::path& file, int error) {
    // The whole path: a bare name leaves the player guessing where it is.
    throw Error("Couldn't " + action + " \u201C" + file.string() + "\u201D: " + std::strerror(error) + ".",
                error);
}

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    // The descriptor held here until now goes to `other` and is closed when that one is destroyed,
    // not at once. Assigning an object to itself changes nothing.
    std::swap(fd_, other.fd_);
    return *this;
}

Descriptor::~Descriptor() {
    close();
}

// The member becomes -1 before the system call, so a second close() or the destructor finds
// nothing to do and can't close a number the system has since given to another file.
int Descriptor::close() {
    if (fd_ < 0)
        return 0;
    // Linux and macOS both release the descriptor even when close reports an error: never retry.
    return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

Descriptor Descriptor::openForReading(const fs::path& file, bool followLink) {
    // O_NOFOLLOW refuses a link only as the last part of the path; links among the folders before
    // it are still followed.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        fail("open", file, errno);
    return Descriptor(fd);
}

Descriptor Descriptor::createNew(const fs::path& file, int mode) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        fail("create", file, errno);
    return Descriptor(fd);
}

Descriptor Descriptor::replace(const fs::path& file) {
    // Nothing there to remove is fine. If another process creates the name between this unlink and
    // createNew, O_EXCL makes the creation fail instead of sharing that file.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        fail("replace", file, errno);
    return createNew(file);
}

Descriptor Descriptor::openDirectory(const fs::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail("open the folder", directory, errno);
    return Descriptor(fd);
}

std::optional<Descriptor> Descriptor::tryOpenDirectory(const fs::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return Descriptor(fd);
}

int writeAll(int fd, const void* data, std::size_t size) noexcept {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, next, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // No progress and no error would repeat forever, so it counts as an input/output error.
        if (n == 0)
            return EIO;
        next += n;
        size -= std::size_t(n);
    }
    return 0;
}

// pread leaves the descriptor's own offset alone, so calls don't depend on one another. An error
// after some bytes were read discards their count.
ssize_t readAt(int fd, void* data, std::size_t size, std::int64_t offset) noexcept {
    char* next = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, next + done, size - done, off_t(offset + std::int64_t(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return ssize_t(done);
}

void writeAll(const Descriptor& out, std::string_view data, const fs::path& file) {
    if (const int error = writeAll(out.fd(), data.data(), data.size()))
        fail("write", file, error);
}

std::string readFile(const fs::path& file, std::int64_t limit, bool followLink) {
    const Descriptor in = Descriptor::openForReading(file, followLink);
    struct stat attributes;
    // Asks the open descriptor, not the path, so the size belongs to the very file that is read
    // below even if the name is replaced meanwhile.
    if (::fstat(in.fd(), &attributes) != 0)
        fail("read", file, errno);
    if (attributes.st_size > limit)
        fail("read", file, EFBIG);
    // One allocation of the file's size: a large file is read without growing a buffer.
    std::string bytes(std::size_t(attributes.st_size), '\0');
    const ssize_t n = readAt(in.fd(), bytes.data(), bytes.size(), 0);
    if (n < 0)
        fail("read", file, int(-n));
    // Drops the zero bytes left at the end when the file shrank after it was sized.
    bytes.resize(std::size_t(n));
    // A file that grew while it was read is not the one we sized: read it whole or not at all.
    char probe;
    if (readAt(in.fd(), &probe, 1, n) != 0)
        fail("read", file, EAGAIN);
    return bytes;
}

void readInBlocks(const fs::path& file, std::int64_t offset, std::int64_t size, std::vector<char>& buffer,
                  const std::function<void(const char*, std::size_t)>& take) {
    const Descriptor in = Descriptor::openForReading(file);
    std::int64_t left = size < 0 ? std::numeric_limits<std::int64_t>::max() : size;
    while (left > 0) {
        // With a 65,536-byte buffer and a size of 150,000, the blocks are 65,536, 65,536 and
        // 18,928 bytes.
        const std::size_t want = std::size_t(std::min<std::int64_t>(left, std::int64_t(buffer.size())));
        const ssize_t n = readAt(in.fd(), buffer.data(), want, offset);
        if (n < 0)
            fail("read", file, int(-n));
        if (n == 0)
            break;
        take(buffer.data(), std::size_t(n));
        offset += n;
        left -= n;
        // readAt comes back short only at the end of the file, so a short block is the last and
        // saves one more read.
        if (std::size_t(n) < want)
            break;
    }
}

void flushDirectory(const fs::path& directory) {
    if (const std::optional<Descriptor> handle = Descriptor::tryOpenDirectory(directory))
        FileSystem::flush(handle->fd());
}

void commit(const fs::path& from, const fs::path& to) {
    // rename can't cross file systems: both names must be on the same one, or this fails with
    // EXDEV.
    if (::rename(from.c_str(), to.c_str()) != 0)
        fail("move", from, errno);
    flushDirectory(to.parent_path());
}

void replaceAtomically(const fs::path& file, const fs::path& temporary,
                       const std::function<void(const std::function<void(std::string_view)>&)>& produce) {
    try {
        Descriptor out = Descriptor::replace(temporary);
        produce([&](std::string_view piece) { writeAll(out, piece, file); });
        // The data must be on disk before the rename; otherwise a crash could leave the new name
        // on a file with missing contents.
        if (const int error = FileSystem::flush(out.fd()))
            fail("write", file, error);
        // Closed by hand because the destructor would drop the error, and before commit so that a
        // failure leaves the old file in place.
        if (const int error = out.close())
            fail("write", file, error);
        commit(temporary, file);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

bool exists(const fs::path& file) {
    struct stat attributes;
    return ::lstat(file.c_str(), &attributes) == 0;
}

std::optional<Identity> identify(const fs::path& file) {
    struct stat attributes;
    if (::lstat(file.c_str(), &attributes) != 0)
        return std::nullopt;
    const auto nanoseconds = [](const timespec& time) {
        return std::int64_t(time.tv_sec) * 1'000'000'000 + std::int64_t(time.tv_nsec);
    };
#ifdef __APPLE__
    const timespec modified = attributes.st_mtimespec, changed = attributes.st_ctimespec;
#else
    const timespec modified = attributes.st_mtim, changed = attributes.st_ctim;
#endif
    // The change time is included because a program can set the modification time back, while the
    // system updates the change time itself. Times are single counts: 2 s and 5 ns give
    // 2,000,000,005.
    return Identity{attributes.st_dev, attributes.st_ino, std::int64_t(attributes.st_size),
                    nanoseconds(modified), nanoseconds(changed)};
}

} // namespace FileIO
