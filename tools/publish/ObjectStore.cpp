#include "tools/publish/ObjectStore.h"

#include <system_error>

#include "manifest/ServerLayout.h"
#include "tools/publish/AtomicFile.h"
#include "tools/publish/Deflate.h"

namespace fs = std::filesystem;

ObjectStore::ObjectStore(fs::path directory) : directory_(std::move(directory)) {
    std::error_code error;
    fs::create_directories(directory_, error);
    if (error)
        throw std::system_error(error, "Couldn't create the directory " + directory_.string());
}

fs::path ObjectStore::pathOf(const std::string& sha256, bool deflate) const {
    return directory_ / ServerLayout::objectFile(sha256, deflate);
}

ObjectStore::Stored ObjectStore::put(std::span<const std::uint8_t> content, const std::string& sha256) {
    std::promise<Stored> promise;
    std::shared_future<Stored> earlier;
    {
        std::lock_guard lock(mutex_);
        auto it = seen_.find(sha256);
        if (it != seen_.end())
            earlier = it->second;
        else
            seen_.emplace(sha256, promise.get_future().share());
    }
    if (earlier.valid())
        return earlier.get();
    try {
        const std::optional<Stored> there = existing(sha256, std::int64_t(content.size()));
        const Stored stored = there ? *there : write(content, sha256);
        promise.set_value(stored);
        return stored;
    } catch (...) {
        promise.set_exception(std::current_exception());
        throw;
    }
}

std::optional<ObjectStore::Stored> ObjectStore::existing(const std::string& sha256, std::int64_t size) const {
    std::error_code error;
    // A plain object is only as good as its length; a shorter or longer one is replaced.
    const fs::path plain = pathOf(sha256, false);
    if (fs::is_regular_file(plain, error) && std::int64_t(fs::file_size(plain, error)) == size && !error)
        return Stored{false, size};
    const fs::path packed = pathOf(sha256, true);
    if (fs::is_regular_file(packed, error)) {
        const auto packedSize = fs::file_size(packed, error);
        if (!error)
            return Stored{true, std::int64_t(packedSize)};
    }
    return std::nullopt;
}

ObjectStore::Stored ObjectStore::write(std::span<const std::uint8_t> content, const std::string& sha256) {
    std::optional<std::string> packed = Deflate::ifWorthwhile(content);
    Stored stored;
    if (packed) {
        AtomicFile::write(pathOf(sha256, true), *packed);
        stored = {true, std::int64_t(packed->size())};
    } else {
        AtomicFile::write(pathOf(sha256, false), content);
        stored = {false, std::int64_t(content.size())};
    }
    ++objectsWritten_;
    bytesWritten_ += stored.packed;
    return stored;
}
