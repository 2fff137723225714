#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "manifest/Manifest.h"

// The installed build's files by path and its chunks by SHA-256, trusted from its manifest: a file
// is admitted when it exists with the recorded size; its content is never read here.
class OldBuild {
public:
    OldBuild(const std::optional<Manifest>& installed, std::filesystem::path at);

    // The installed build holds this file at the same path with the same digest.
    bool has(const Manifest::File& file) const;

    // The admitted file at that path, on disk with the permissions its record gives it, so that the
    // new build can take it as it is (a second name) when it wants the same.
    bool sameMode(const Manifest::File& file) const;

    std::filesystem::path root;
    std::unordered_map<std::string, Manifest::File> files;
    // Admitted files whose permissions on disk aren't those of their record (usually none).
    std::unordered_set<std::string> modeChanged;
    // Digest → (path of an admitted file, offset of the piece in it); the first occurrence wins.
    std::unordered_map<std::string, std::pair<std::string, std::int64_t>> chunks;
};
