#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "manifest/Manifest.h"

// The installed build's files by path and its chunks by SHA-256, trusted from its manifest: a file
// is admitted when it exists with the recorded size; its content is never read here. The indexes
// point into the manifest it keeps, so it is neither copied nor moved.
class OldBuild {
public:
    OldBuild(std::optional<Manifest> installed, std::filesystem::path at);
    OldBuild(const OldBuild&) = delete;
    OldBuild& operator=(const OldBuild&) = delete;

    // The installed build holds this file at the same path with the same digest.
    bool has(const Manifest::File& file) const;

    // The admitted file at that path, on disk with the permissions its record gives it, so that the
    // new build can take it as it is (a second name) when it wants the same.
    bool sameMode(const Manifest::File& file) const;

    std::filesystem::path root;
    std::unordered_map<std::string_view, const Manifest::File*> files;
    // Admitted files whose permissions on disk aren't those of their record (usually none).
    std::unordered_set<std::string_view> modeChanged;
    // Digest → (path of an admitted file, offset of the piece in it); the first occurrence wins.
    std::unordered_map<std::string_view, std::pair<std::string_view, std::int64_t>> chunks;

private:
    std::optional<Manifest> record_;
};
