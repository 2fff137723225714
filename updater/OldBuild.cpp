#include "updater/OldBuild.h"

#include <vector>

#include <sys/stat.h>

#include "updater/Background.h"

OldBuild::OldBuild(std::optional<Manifest> installed, std::filesystem::path at, const BuildCheck* verified)
    : root(std::move(at)), record_(std::move(installed)) {
    if (!record_)
        return;
    const std::vector<Manifest::File>& recorded = record_->files;
    // One attribute query per file, on both cores (a query costs some microseconds, and a game has
    // thousands of files); lstat, so that a link is never taken for the file it names.
    struct Found {
        bool regular = false;
        std::int64_t size = 0;
        mode_t mode = 0;
    };
    std::vector<Found> found(recorded.size());
    forEachInParallel(recorded.size(), coreThreads(), [&](std::size_t i, unsigned) {
        struct stat attributes;
        if (::lstat((root / recorded[i].path).c_str(), &attributes) == 0)
            found[i] = {S_ISREG(attributes.st_mode), std::int64_t(attributes.st_size), attributes.st_mode};
    });
    files.reserve(recorded.size());
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        const Manifest::File& file = recorded[i];
        const Found& attributes = found[i];
        if (!attributes.regular || attributes.size != file.size ||
            (verified && (i >= verified->intact.size() || !verified->intact[i])))
            continue;
        admit(file);
        if ((attributes.mode & 07777) != (file.executable ? 0755u : 0644u))
            modeChanged.insert(file.path);
        else if (!modeChanged.empty()) // a later entry for the same path decides
            modeChanged.erase(file.path);
    }
    if (verified)
        admitIntactPieces(*verified);
}

void OldBuild::admitIntactPieces(const BuildCheck& verified) {
    const std::vector<Manifest::File>& recorded = record_->files;
    for (std::size_t i = 0; i < recorded.size() && i < verified.intactPieces.size(); ++i) {
        const std::vector<bool>& intact = verified.intactPieces[i];
        if (intact.empty() || !recorded[i].chunks || recorded[i].chunks->size() != intact.size())
            continue;
        // A piece found in an admitted file stays where it was found first.
        std::int64_t offset = 0;
        for (std::size_t n = 0; n < intact.size(); ++n) {
            const Manifest::Piece& piece = (*recorded[i].chunks)[n];
            if (intact[n])
                chunks.try_emplace(piece.sha256, recorded[i].path, offset);
            offset += piece.size;
        }
    }
}

bool OldBuild::sameMode(const Manifest::File& file) const {
    auto it = files.find(file.path);
    return it != files.end() && it->second->executable == file.executable && !modeChanged.contains(file.path);
}
