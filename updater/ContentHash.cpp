#include "updater/ContentHash.h"

#include "manifest/Sha256.h"
#include "platform/FileIO.h"

std::string hashFile(const std::filesystem::path& file, std::vector<char>& buffer,
                     const std::function<void(std::size_t)>& read) {
    Sha256 hasher;
    FileIO::readInBlocks(file, 0, -1, buffer, [&](const char* data, std::size_t size) {
        hasher.update(data, size);
        if (read)
            read(size);
    });
    return hasher.finishHex();
}

bool holdsContent(const std::filesystem::path& file, const std::string& sha256, std::vector<char>& buffer) {
    try {
        return hashFile(file, buffer) == sha256;
    } catch (const FileIO::Error&) {
        return false;
    }
}
