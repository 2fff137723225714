#include "manifest/ManifestObjects.h"

#include <string_view>

#include "manifest/ServerLayout.h"

namespace ManifestObjects {

std::map<std::string, Object> byName(const Manifest& manifest) {
    std::map<std::string, Object> objects;
    for (const Manifest::File& file : manifest.files)
        forEach(file, [&](const Naming& object) {
            objects.try_emplace(
                ServerLayout::object(object.sha256, object.deflate),
                Object{
                    object.sha256, object.deflate, object.size, object.packed, file.path, object.offset, {}});
        });
    if (!manifest.patches)
        return objects;
    std::map<std::string_view, std::string_view> pathOf;
    for (const Manifest::File& file : manifest.files)
        pathOf.try_emplace(file.sha256, file.path);
    for (const Manifest::Patch& patch : *manifest.patches) {
        const auto target = pathOf.find(patch.target);
        objects.try_emplace(ServerLayout::object(patch.sha256, false),
                            Object{patch.sha256, false, patch.size, patch.size,
                                   target == pathOf.end() ? std::string() : std::string(target->second), 0,
                                   patch});
    }
    return objects;
}

} // namespace ManifestObjects
