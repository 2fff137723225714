#pragma once

#include <cstdint>
#include <filesystem>

#include "manifest/Manifest.h"

// The largest manifest the launcher takes, on the wire or on disk, in decoded bytes.
inline constexpr std::int64_t manifestLimit = 64ll << 20;

// A manifest stored as a file (a record, or a server's latest.json), read into one buffer of its
// size and decoded. Throws the file system's failure, or ManifestFormatError.
Manifest readManifestFile(const std::filesystem::path& file);
