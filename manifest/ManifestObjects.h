#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "manifest/Manifest.h"

// The objects a build's manifest names: a file stored whole is one object, a file cut into pieces
// one per piece, each patch from an earlier build's file one, and each pack of small objects one. The
// download plan, the publisher, and verify, prune, rollback and repair all enumerate them here.
namespace ManifestObjects {

// One naming of an object, borrowed from the manifest.
struct Naming {
    const std::string& sha256;
    bool deflate;
    std::int64_t size;   // content
    std::int64_t packed; // bytes on the server
    std::int64_t offset; // where its content starts in the file
};

// Calls each(naming) for every object `file` names, in order: the file itself when it is stored
// whole, else each of its pieces.
template <typename Each> void forEach(const Manifest::File& file, Each&& each) {
    if (!file.chunks) {
        each(Naming{file.sha256, file.deflate, file.size, file.packed, 0});
        return;
    }
    std::int64_t offset = 0;
    for (const Manifest::Piece& piece : *file.chunks) {
        each(Naming{piece.sha256, piece.deflate, piece.size, piece.packed, offset});
        offset += piece.size;
    }
}

// One object as a tool keeps it: its naming, and where its content lies in the build.
struct Object {
    std::string sha256;
    bool deflate = false;
    std::int64_t size = 0;   // content
    std::int64_t packed = 0; // bytes on the server
    std::string usedBy;      // the first file of the build that names it, for messages
    std::int64_t offset = 0; // where its content starts in that file
    // Set for a patch, which turns an earlier file into the file `usedBy` and is stored as it is:
    // its size and packed size are the patch's own, and no file holds its content.
    std::optional<Manifest::Patch> patch;
    // Set for a pack, stored as it is: its members' objects as the server stores them, one after
    // another. Its `usedBy` says so, and names its first member's file.
    std::optional<Manifest::Pack> pack;
};

// Every distinct object `manifest` names, by its name on the server (ServerLayout::object), as the
// first file that names it describes it; then its patches, named by the file they make (the first
// with that digest); then its packs.
std::map<std::string, Object> byName(const Manifest& manifest);

} // namespace ManifestObjects
