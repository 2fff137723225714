#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "manifest/ManifestObjects.h"
#include "tools/publish/WorkQueue.h"

// The server's content-addressed objects: "<digest>" holds content as it is, "<digest>.z" holds
// it as raw DEFLATE. Safe to use from several threads at once.
class ObjectStore {
public:
    struct Stored {
        bool deflate = false;
        std::int64_t packed = 0; // bytes on the server
    };

    // What an object already on the server must pass before it is reused instead of written:
    // the check verify makes (its packed size, inflating, its content's size and digest), or only
    // its packed size, for a studio that checks its tree by other means.
    enum class Trust { checked, size };

    // `directory` is SERVERDIR/mac/files; it is created when missing. `known`: the objects the
    // live build names (ManifestObjects::byName), whose packed size an object on the server must
    // have, and whose absence counts as missing.
    explicit ObjectStore(std::filesystem::path directory, Trust trust = Trust::checked,
                         std::map<std::string, ManifestObjects::Object> known = {});

    // Waits for the writes still under way (their errors are finish()'s to report).
    ~ObjectStore();

    // Stores `content` under `sha256` (its digest) unless the server already has that object
    // intact; content that arrives twice is written once. The object is compressed here and
    // written and flushed by threads of the store's own, so that the caller's thread goes on
    // computing while the disk catches up: only after finish() are the objects on the server.
    Stored put(std::span<const std::uint8_t> content, const std::string& sha256);
    // Stores `bytes` as they are (never as DEFLATE) under `sha256`, their digest, unless the server
    // already has that object intact: a patch, which is compressed already. Counted apart from the
    // objects put; written and flushed as they are.
    void putAsIs(std::string bytes, const std::string& sha256);
    // Waits until every object put is written and flushed under its name; throws the first
    // error met in writing one.
    void finish();

    std::filesystem::path pathOf(const std::string& sha256, bool deflate) const;
    std::int64_t objectsWritten() const { return objectsWritten_; }
    std::int64_t bytesWritten() const { return bytesWritten_; }
    // Of those written, the objects the server held damaged, and the known ones it didn't hold.
    std::int64_t objectsDamaged() const { return objectsDamaged_; }
    std::int64_t objectsMissing() const { return objectsMissing_; }

private:
    // The object as the server holds it when it passes the check; `damaged` is set when a copy
    // under either name fails it.
    std::optional<Stored> existing(const std::string& sha256, std::int64_t size, bool& damaged) const;
    Stored write(std::span<const std::uint8_t> content, const std::string& sha256);
    // Hands bytes to the writers; they must stay as they are until they are written.
    void writeLater(std::filesystem::path path, std::shared_ptr<const std::string> bytes);

    std::filesystem::path directory_;
    Trust trust_;
    std::map<std::string, ManifestObjects::Object> known_;
    std::mutex mutex_;
    std::map<std::string, std::shared_future<Stored>> seen_;
    std::atomic<std::int64_t> objectsWritten_{0};
    std::atomic<std::int64_t> bytesWritten_{0};
    std::atomic<std::int64_t> objectsDamaged_{0};
    std::atomic<std::int64_t> objectsMissing_{0};
    std::unique_ptr<WorkQueue> writers_;
};
