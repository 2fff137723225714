#include "updater/SwapRecovery.h"

#include <optional>

#include "manifest/ManifestFile.h"
#include "platform/FileIO.h"
#include "updater/RemoveTree.h"

namespace fs = std::filesystem;

namespace {

std::optional<Manifest> readRecord(const fs::path& file) {
    if (!FileIO::exists(file))
        return std::nullopt;
    try {
        return readManifestFile(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

void recoverInterruptedSwap(const GameHome& home) {
    const fs::path pending = home.pendingRecord();
    std::error_code ignored;
    if (const std::optional<Manifest> next = readRecord(pending)) {
        const fs::path bundle = home.bundle(next->app);
        const fs::path building = home.building(next->app);
        const bool bundlePresent = FileIO::exists(bundle);
        if (FileIO::exists(building) && !bundlePresent) {
            // Stopped between the two moves: the complete new bundle goes in.
            FileIO::commit(building, bundle);
            FileIO::commit(pending, home.record());
        } else if (!FileIO::exists(building) && bundlePresent) {
            // Stopped after the moves, before the record: the new bundle is in place.
            FileIO::commit(pending, home.record());
        } else {
            // Stopped before the swap began: the installed bundle and its record still agree.
            fs::remove(pending, ignored);
        }
    } else {
        fs::remove(pending, ignored);
    }
    // A bundle moved aside is only kept while it is the sole copy of the recorded build.
    if (FileIO::exists(home.previous())) {
        const std::optional<Manifest> record = readRecord(home.record());
        if (!record || FileIO::exists(home.bundle(record->app)))
            removeTree(home.previous());
    }
    // Temporaries of record writes that a crash cut short.
    fs::remove(GameHome::writing(home.pendingRecord()), ignored);
    fs::remove(GameHome::writing(home.record()), ignored);
}
