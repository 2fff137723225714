#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "manifest/Manifest.h"

// The installed build's files by path and its chunks by SHA-256, trusted from its manifest: a file
// is admitted when it exists with the recorded size; its content is never read here.
class OldBuild {
public:
    OldBuild(const std::optional<Manifest>& installed, std::filesystem::path at);

    // The installed build holds this file at the same path with the same digest.
    bool has(const Manifest::File& file) const;

    std::filesystem::path root;
    std::unordered_map<std::string, Manifest::File> files;
    // Digest → (path of an admitted file, offset of the piece in it); the first occurrence wins.
    std::unordered_map<std::string, std::pair<std::string, std::int64_t>> chunks;
};
