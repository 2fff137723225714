#pragma once

#include <filesystem>
#include <optional>

#include "platform/FileIO.h"

// An advisory lock on the game home, held by the one launcher that updates it. Released when the
// object goes, or when the process ends however it ends.
class HomeLock {
public:
    // The lock, or nothing when another process holds it. Throws when the home can't be opened.
    static std::optional<HomeLock> tryAcquire(const std::filesystem::path& home);

private:
    explicit HomeLock(FileIO::Descriptor directory) : directory_(std::move(directory)) {}
    FileIO::Descriptor directory_;
};
