#include "manifest/ManifestFile.h"

#include "platform/FileIO.h"

Manifest readManifestFile(const std::filesystem::path& file) {
    std::string text = FileIO::readFile(file, manifestLimit);
    return Manifest::fromJSONInPlace(text.data(), text.size());
}
