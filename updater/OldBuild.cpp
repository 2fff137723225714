#include "updater/OldBuild.h"

#include <sys/stat.h>

OldBuild::OldBuild(std::optional<Manifest> installed, std::filesystem::path at)
    : root(std::move(at)), record_(std::move(installed)) {
    if (!record_)
        return;
    files.reserve(record_->files.size());
    for (const Manifest::File& file : record_->files) {
        struct stat attributes;
        // One attribute query per file; lstat so that a link is never taken for the file it names.
        if (::lstat((root / file.path).c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode) ||
            std::int64_t(attributes.st_size) != file.size)
            continue;
        files.insert_or_assign(file.path, &file);
        if ((attributes.st_mode & 07777) != (file.executable ? 0755u : 0644u))
            modeChanged.insert(file.path);
        else if (!modeChanged.empty()) // a later entry for the same path decides
            modeChanged.erase(file.path);
        if (!file.chunks)
            continue;
        std::int64_t offset = 0;
        for (const Manifest::Piece& piece : *file.chunks) {
            chunks.try_emplace(piece.sha256, file.path, offset);
            offset += piece.size;
        }
    }
}

bool OldBuild::has(const Manifest::File& file) const {
    auto it = files.find(file.path);
    return it != files.end() && it->second->sha256 == file.sha256;
}

bool OldBuild::sameMode(const Manifest::File& file) const {
    auto it = files.find(file.path);
    return it != files.end() && it->second->executable == file.executable && !modeChanged.contains(file.path);
}
