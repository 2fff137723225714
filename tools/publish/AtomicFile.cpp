#include "tools/publish/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <string>

#include <unistd.h>

#include "platform/FileIO.h"

namespace fs = std::filesystem;

namespace AtomicFile {

namespace {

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
    write(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void write(const fs::path& target, std::string_view bytes) {
    FileIO::replaceAtomically(target, temporaryName(target),
                              [&](const std::function<void(std::string_view)>& out) { out(bytes); });
}

void syncDirectory(const fs::path& directory) {
    const FileIO::Descriptor handle = FileIO::Descriptor::openDirectory(directory);
    if (!handle)
        FileIO::fail("open", directory, errno);
    if (::fsync(handle.fd()) != 0)
        FileIO::fail("flush", directory, errno);
}

} // namespace AtomicFile
