#include "manifest/ManifestObjects.h"

#include "manifest/ServerLayout.h"

namespace ManifestObjects {

std::map<std::string, Object> byName(const Manifest& manifest) {
    std::map<std::string, Object> objects;
    for (const Manifest::File& file : manifest.files)
        forEach(file, [&](const Naming& object) {
            objects.try_emplace(
                ServerLayout::object(object.sha256, object.deflate),
                Object{object.sha256, object.deflate, object.size, object.packed, file.path, object.offset});
        });
    return objects;
}

} // namespace ManifestObjects
