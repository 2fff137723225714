#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

// Files that appear complete or not at all: written under a temporary name in the same directory,
// flushed to disk, then renamed into place. A reader never sees a partial file under the name.
namespace AtomicFile {
void write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
void write(const std::filesystem::path& target, std::string_view bytes);
// The name of the file a temporary name beside it stands for: "<name>" for ".<name>.tmp-<...>"
// (what follows ".tmp-" isn't looked at); nothing for any other name. A writer that was killed
// leaves its temporary behind.
std::optional<std::string_view> targetOf(std::string_view temporary);
// Makes the renames done in `directory` durable.
void syncDirectory(const std::filesystem::path& directory);
} // namespace AtomicFile
