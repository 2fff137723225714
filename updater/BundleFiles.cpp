#include "updater/BundleFiles.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace BundleFiles {

void fail(const std::string& action, const fs::path& file, int error) {
    // The whole path: a bare name leaves the player guessing where it is.
    throw std::runtime_error("Couldn't " + action + " \u201C" + file.string() +
                             "\u201D: " + std::strerror(error) + ".");
}

Handle::~Handle() {
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

Handle openForReading(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        fail("open", file, errno);
    return Handle(fd);
}

Handle createNew(const fs::path& dest) {
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        fail("create", dest, errno);
    return Handle(fd);
}

} // namespace

void copy(const fs::path& source, const fs::path& dest) {
    Handle in = openForReading(source);
    Handle out = createNew(dest);
    if (::ioctl(out.fd(), FICLONE, in.fd()) == 0)
        return;
    struct stat attributes;
    if (::fstat(in.fd(), &attributes) != 0)
        fail("read", source, errno);
    bool useSendfile = false;
    for (;;) {
        ssize_t n = useSendfile
                        ? ::sendfile(out.fd(), in.fd(), nullptr, 1 << 30)
                        : ::copy_file_range(in.fd(), nullptr, out.fd(), nullptr, std::size_t(1) << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (!useSendfile && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            useSendfile = true;
            continue;
        }
        fail("copy", dest, errno);
    }
    if (::fstat(out.fd(), &attributes) != 0)
        fail("copy", dest, errno);
}

void link(const fs::path& source, const fs::path& dest) {
    // Where the file system refuses (no links, another volume, a name already there), the copy
    // does the work or fails with its own description.
    if (::link(source.c_str(), dest.c_str()) != 0)
        BundleFiles::copy(source, dest);
}

Handle create(const fs::path& dest) {
    if (::unlink(dest.c_str()) != 0 && errno != ENOENT)
        fail("replace", dest, errno);
    return createNew(dest);
}

void writeAll(int fd, const char* data, std::size_t size, const fs::path& name) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("write", name, errno);
        }
        data += n;
        size -= std::size_t(n);
    }
}

namespace {

// Up to `size` bytes at `offset`, fewer when the file ends first.
void readAt(const Handle& in, const fs::path& file, std::int64_t offset, std::int64_t size,
            std::vector<char>& buffer) {
    buffer.resize(std::size_t(std::max<std::int64_t>(size, 0)));
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n =
            ::pread(in.fd(), buffer.data() + done, buffer.size() - done, off_t(offset + std::int64_t(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("read", file, errno);
        }
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    buffer.resize(done);
}

} // namespace

void readWhole(const fs::path& file, std::vector<char>& buffer) {
    Handle in = openForReading(file);
    struct stat attributes;
    if (::fstat(in.fd(), &attributes) != 0)
        fail("read", file, errno);
    readAt(in, file, 0, attributes.st_size, buffer);
}

void readInBlocks(const fs::path& file, std::int64_t offset, std::int64_t size, std::vector<char>& buffer,
                  const std::function<void(const char*, std::size_t)>& take) {
    Handle in = openForReading(file);
    std::int64_t left = size < 0 ? std::numeric_limits<std::int64_t>::max() : size;
    while (left > 0) {
        const std::size_t want = std::size_t(std::min<std::int64_t>(left, std::int64_t(buffer.size())));
        const ssize_t n = ::pread(in.fd(), buffer.data(), want, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("read", file, errno);
        }
        if (n == 0)
            break;
        take(buffer.data(), std::size_t(n));
        offset += n;
        left -= n;
    }
}

void commit(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        fail("move", from, errno);
    Handle directory(::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd() >= 0)
        ::fsync(directory.fd());
}

void replaceAtomically(const fs::path& file,
                       const std::function<void(const std::function<void(std::string_view)>&)>& produce) {
    const fs::path temporary = file.string() + ".part";
    try {
        Handle out = create(temporary);
        produce([&](std::string_view piece) { writeAll(out.fd(), piece.data(), piece.size(), file); });
        if (::fsync(out.fd()) != 0)
            fail("write", file, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    try {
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

} // namespace BundleFiles
