/*
 * Builds one map from an object's server name to its description, in three passes: files, then
 * patches, then packs. An entry is never overwritten, so the first pass to claim a name wins. The
 * order matters, because a pack describes itself through entries that are already in the map.
 */
#include "manifest/ManifestObjects.h"

#include <string>
#include <string_view>
#include <vector>

#include "manifest/ServerLayout.h"

namespace ManifestObjects {

std::map<std::string, Object> byName(const Manifest& manifest) {
    std::map<std::string, Object> objects;
    // Files with the same content yield the same name, so the entry keeps the path of the first
    // file listed.
    for (const Manifest::File& file : manifest.files)
        forEach(file, [&](const Naming& object) {
            objects.try_emplace(ServerLayout::object(object.sha256, object.deflate), Object{object.sha256,
                                                                                            object.deflate,
                                                                                            object.size,
                                                                                            object.packed,
                                                                                            file.path,
                                                                                            object.offset,
                                                                                            {},
                                                                                            {}});
        });
    // Maps a file's digest to its path, the first one if several files share it. The views point
    // into `manifest`, which outlives this map.
    std::map<std::string_view, std::string_view> pathOf;
    for (const Manifest::File& file : manifest.files)
        pathOf.try_emplace(file.sha256, file.path);
    for (const Manifest::Patch& patch : manifest.patches.value_or(std::vector<Manifest::Patch>{})) {
        const auto target = pathOf.find(patch.target);
        // Patches and packs are named as not deflated, so their size stands for the packed size
        // too. A patch whose target matches no file gets an empty path.
        objects.try_emplace(ServerLayout::object(patch.sha256, false),
                            Object{patch.sha256,
                                   false,
                                   patch.size,
                                   patch.size,
                                   target == pathOf.end() ? std::string() : std::string(target->second),
                                   0,
                                   patch,
                                   {}});
    }
    for (const Manifest::Pack& pack : manifest.packs.value_or(std::vector<Manifest::Pack>{})) {
        std::string usedBy = "a pack of " + std::to_string(pack.members.size()) + " objects";
        // An empty pack has no front() to read and keeps the bare count.
        if (!pack.members.empty()) {
            const Manifest::Piece& first = pack.members.front();
            const auto named = objects.find(ServerLayout::object(first.sha256, first.deflate));
            // Only a plain file object lends its path: with three members this gives "a pack of 3
            // objects, the first of " and that path. If the first member is unknown, a patch or a
            // pack, the text stops at the count.
            if (named != objects.end() && !named->second.patch && !named->second.pack)
                usedBy += ", the first of " + named->second.usedBy;
        }
        objects.try_emplace(ServerLayout::object(pack.sha256, false),
                            Object{pack.sha256, false, pack.size, pack.size, std::move(usedBy), 0, {}, pack});
    }
    return objects;
}

} // namespace ManifestObjects
