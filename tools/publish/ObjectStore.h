#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

// The server's content-addressed objects: "<digest>" holds content as it is, "<digest>.z" holds
// it as raw DEFLATE. Safe to use from several threads at once.
class ObjectStore {
public:
    struct Stored {
        bool deflate = false;
        std::int64_t packed = 0; // bytes on the server
    };

    // `directory` is SERVERDIR/mac/files; it is created when missing.
    explicit ObjectStore(std::filesystem::path directory);

    // Stores `content` under `sha256` (its digest) unless the server already has that object;
    // content that arrives twice is written once.
    Stored put(std::span<const std::uint8_t> content, const std::string& sha256);

    std::filesystem::path pathOf(const std::string& sha256, bool deflate) const;
    std::int64_t objectsWritten() const { return objectsWritten_; }
    std::int64_t bytesWritten() const { return bytesWritten_; }

private:
    std::optional<Stored> existing(const std::string& sha256, std::int64_t size) const;
    Stored write(std::span<const std::uint8_t> content, const std::string& sha256);

    std::filesystem::path directory_;
    std::mutex mutex_;
    std::map<std::string, std::shared_future<Stored>> seen_;
    std::atomic<std::int64_t> objectsWritten_{0};
    std::atomic<std::int64_t> bytesWritten_{0};
};
