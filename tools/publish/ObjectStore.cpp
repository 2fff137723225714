#include "tools/publish/ObjectStore.h"

#include <system_error>

#include "manifest/ServerLayout.h"
#include "platform/FileIO.h"
#include "tools/publish/AtomicFile.h"
#include "tools/publish/Deflate.h"
#include "tools/publish/ObjectCheck.h"

namespace fs = std::filesystem;

namespace {

// Writers: each spends most of its time waiting for the disk to flush, so there are more of them
// than cores, and a few objects (at most a chunk of the largest size each) wait for them.
constexpr unsigned writerThreads = 4;
constexpr std::size_t waitingWrites = 8;

} // namespace

ObjectStore::ObjectStore(fs::path directory, Trust trust,
                         std::map<std::string, ManifestObjects::Object> known)
    : directory_(std::move(directory)), trust_(trust), known_(std::move(known)),
      writers_(std::make_unique<WorkQueue>(writerThreads, waitingWrites)) {
    std::error_code error;
    fs::create_directories(directory_, error);
    if (error)
        FileIO::fail("create the directory", directory_, error.value());
}

ObjectStore::~ObjectStore() {
    // Objects are named by their content, so one written after all does no harm; the error of one
    // that couldn't be is finish()'s to report.
    try {
        writers_->finish();
    } catch (...) {
    }
}

void ObjectStore::finish() {
    writers_->finish();
}

void ObjectStore::writeLater(fs::path path, std::shared_ptr<const std::string> bytes) {
    writers_->post([path = std::move(path), bytes = std::move(bytes)] { AtomicFile::write(path, *bytes); });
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
        bool damaged = false;
        const std::optional<Stored> there = existing(sha256, std::int64_t(content.size()), damaged);
        const Stored stored = there ? *there : write(content, sha256);
        if (!there && damaged)
            ++objectsDamaged_;
        else if (!there && (known_.contains(ServerLayout::object(sha256, false)) ||
                            known_.contains(ServerLayout::object(sha256, true))))
            ++objectsMissing_;
        promise.set_value(stored);
        return stored;
    } catch (...) {
        promise.set_exception(std::current_exception());
        throw;
    }
}

void ObjectStore::putAsIs(std::string bytes, const std::string& sha256) {
    {
        std::lock_guard lock(mutex_);
        if (seen_.contains(sha256))
            return;
        std::promise<Stored> promise;
        promise.set_value({false, std::int64_t(bytes.size())});
        seen_.emplace(sha256, promise.get_future().share());
    }
    const fs::path path = pathOf(sha256, false);
    std::error_code error;
    const ManifestObjects::Object object{
        sha256, false, std::int64_t(bytes.size()), std::int64_t(bytes.size()), {}, 0, {}, {}};
    if (fs::is_regular_file(path, error) && !ObjectCheck::file(path, object))
        return;
    writeLater(path, std::make_shared<const std::string>(std::move(bytes)));
}

std::optional<ObjectStore::Stored> ObjectStore::existing(const std::string& sha256, std::int64_t size,
                                                         bool& damaged) const {
    // The plain object first: it is only as good as its length, and a shorter or longer one is
    // replaced. A compressed one has the packed size the live build gives it, when it names it.
    for (const bool deflate : {false, true}) {
        const fs::path path = pathOf(sha256, deflate);
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (!fs::exists(status))
            continue;
        const auto onDisk = fs::file_size(path, error);
        if (!fs::is_regular_file(status) || error) {
            damaged = true;
            continue;
        }
        ManifestObjects::Object object{sha256, deflate, size, deflate ? std::int64_t(onDisk) : size,
                                       {},     0,       {},   {}};
        const auto named = known_.find(ServerLayout::object(sha256, deflate));
        if (named != known_.end() && named->second.size == size)
            object.packed = named->second.packed;
        const bool intact = std::int64_t(onDisk) == object.packed &&
                            (trust_ == Trust::size || !ObjectCheck::file(path, object));
        if (intact)
            return Stored{deflate, object.packed};
        damaged = true;
    }
    return std::nullopt;
}

ObjectStore::Stored ObjectStore::write(std::span<const std::uint8_t> content, const std::string& sha256) {
    std::optional<std::string> packed = Deflate::ifWorthwhile(content);
    Stored stored;
    if (packed) {
        stored = {true, std::int64_t(packed->size())};
        writeLater(pathOf(sha256, true), std::make_shared<const std::string>(std::move(*packed)));
    } else {
        stored = {false, std::int64_t(content.size())};
        writeLater(pathOf(sha256, false), std::make_shared<const std::string>(
                                              reinterpret_cast<const char*>(content.data()), content.size()));
    }
    ++objectsWritten_;
    bytesWritten_ += stored.packed;
    return stored;
}
