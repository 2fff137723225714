#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

// A file's content mapped read-only into memory for the life of the object.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& file);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

    // Gives back the memory holding these bytes (and whatever else shares their pages) once they
    // have been read; reading them again fetches them anew from the file. Without it, every page
    // read stays in the process until the file is unmapped, so a large file would take its whole
    // size in memory.
    void release(std::size_t offset, std::size_t length) const;

    // The SHA-256 of the whole content, read once from start to end with its memory given back
    // as it goes.
    std::string sha256() const;

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};
