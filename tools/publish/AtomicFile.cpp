#include "tools/publish/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace AtomicFile {

namespace {

std::system_error failure(const std::string& what, const fs::path& path) {
    return std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// A hidden name beside the target that no concurrent writer uses, in this process or another.
fs::path temporaryName(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    std::string name(".");
    name.append(target.filename().string()).append(".tmp-").append(std::to_string(getpid()));
    name.append("-").append(std::to_string(counter++));
    return target.parent_path() / name;
}

} // namespace

void write(const fs::path& target, std::span<const std::uint8_t> bytes) {
    const fs::path temporary = temporaryName(target);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw failure("Couldn't create", temporary);
    auto abandon = [&](const std::string& what) {
        std::system_error error = failure(what, temporary);
        ::close(fd);
        ::unlink(temporary.c_str());
        throw error;
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            abandon("Couldn't write");
        done += std::size_t(n);
    }
    if (::fsync(fd) != 0)
        abandon("Couldn't flush");
    if (::close(fd) != 0) {
        std::system_error error = failure("Couldn't write", temporary);
        ::unlink(temporary.c_str());
        throw error;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        std::system_error error = failure("Couldn't move into place", target);
        ::unlink(temporary.c_str());
        throw error;
    }
}

void write(const fs::path& target, std::string_view bytes) {
    write(target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void syncDirectory(const fs::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw failure("Couldn't open", directory);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        errno = error;
        throw failure("Couldn't flush", directory);
    }
}

} // namespace AtomicFile
