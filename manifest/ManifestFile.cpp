#include "manifest/ManifestFile.h"

#include "platform/FileIO.h"

Manifest readManifestFile(const std::filesystem::path& file) {
    return Manifest::fromJSON(FileIO::readFile(file, manifestLimit));
}
