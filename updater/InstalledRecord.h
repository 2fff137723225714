#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "manifest/Manifest.h"
#include "platform/FileIO.h"
#include "updater/GameHome.h"

// The record of the installed build (the game home's "installed.json") as this launcher knows it:
// the one place that reads the file, tells whether the file there is still the one it read, and
// takes the record an install put in its place.
class InstalledRecord {
public:
    // What the record says; none when there is no record or it can't be read.
    const std::optional<Manifest>& manifest() const { return manifest_; }
    std::optional<std::int64_t> build() const {
        return manifest_ ? std::optional(manifest_->build) : std::nullopt;
    }
    // Why the record that is there couldn't be read; none when it was read or there is none.
    const std::optional<std::string>& unreadable() const { return unreadable_; }

    // Reads the record of `home` again, unless the file there is the very one read last: the
    // record is only ever replaced whole, so another launcher's or a recovery's shows as another
    // file (FileIO::identify).
    void load(const GameHome& home);
    // The record of the build an install has just put in place: the file now says the same, and
    // the next load reads it.
    void replace(Manifest installed);

private:
    std::optional<Manifest> manifest_;
    // The file `manifest_` was decoded from; none when it came from elsewhere.
    std::optional<FileIO::Identity> read_;
    std::optional<std::string> unreadable_;
};
