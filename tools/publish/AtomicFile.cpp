#include "tools/publish/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <string>

#include <unistd.h>

#include "platform/FileIO.h"

namespace fs = std::filesystem;

namespace AtomicFile {

namespace {

constexpr std::string_view hidden = ".";
constexpr std::string_view temporaryMark = ".tmp-";

// A hidden name beside the target that no concurrent writer uses, in this process or another:
// ".<name>.tmp-<pid>-<n>".
fs::path temporaryName(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    std::string name(hidden);
    name.append(target.filename().string()).append(temporaryMark).append(std::to_string(getpid()));
    name.append("-").append(std::to_string(counter++));
    return target.parent_path() / name;
}

} // namespace

std::optional<std::string_view> targetOf(std::string_view temporary) {
    if (!temporary.starts_with(hidden))
        return std::nullopt;
    const std::size_t mark = temporary.find(temporaryMark, hidden.size());
    if (mark == std::string_view::npos)
        return std::nullopt;
    return temporary.substr(hidden.size(), mark - hidden.size());
}

void write(const fs::path& target, std::span<const std::uint8_t> bytes) {
    write(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void write(const fs::path& target, std::string_view bytes) {
    FileIO::replaceAtomically(target, temporaryName(target),
                              [&](const std::function<void(std::string_view)>& out) { out(bytes); });
}

void syncDirectory(const fs::path& directory) {
    const FileIO::Descriptor handle = FileIO::Descriptor::openDirectory(directory);
    if (::fsync(handle.fd()) != 0)
        FileIO::fail("flush", directory, errno);
}

} // namespace AtomicFile
