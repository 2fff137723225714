#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

// Files that appear complete or not at all: written under a temporary name in the same directory,
// flushed to disk, then renamed into place. A reader never sees a partial file under the name.
namespace AtomicFile {
void write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
void write(const std::filesystem::path& target, std::string_view bytes);
// Makes the renames done in `directory` durable.
void syncDirectory(const std::filesystem::path& directory);
} // namespace AtomicFile
