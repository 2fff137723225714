#include "updater/InstalledRecord.h"

#include "manifest/ManifestFile.h"

void InstalledRecord::load(const GameHome& home) {
    // Identified before it is read: should it be replaced in between, the next look reads it again.
    const std::optional<FileIO::Identity> now = FileIO::identify(home.record());
    if (now && now == read_)
        return;
    unreadable_.reset();
    try {
        manifest_ = readManifestFile(home.record());
        read_ = now;
    } catch (const std::exception& error) {
        manifest_.reset();
        read_.reset();
        if (FileIO::exists(home.record()))
            unreadable_ = error.what();
    }
}

void InstalledRecord::replace(Manifest installed) {
    manifest_ = std::move(installed);
    read_.reset();
    unreadable_.reset();
}
