#include "updater/SwapRecovery.h"

#include <optional>

#include "manifest/Manifest.h"
#include "updater/BundleFiles.h"

namespace fs = std::filesystem;

namespace {

std::optional<Manifest> readRecord(const fs::path& file) {
    if (!BundleFiles::exists(file))
        return std::nullopt;
    try {
        std::vector<char> bytes;
        BundleFiles::readWhole(file, bytes);
        return Manifest::fromJSON(std::string_view(bytes.data(), bytes.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

void recoverInterruptedSwap(const fs::path& home) {
    const fs::path pending = home / pendingRecordName;
    std::error_code ignored;
    if (const std::optional<Manifest> next = readRecord(pending)) {
        const fs::path bundle = home / next->app;
        const fs::path building = home / (next->app + ".new");
        const bool bundlePresent = BundleFiles::exists(bundle);
        if (BundleFiles::exists(building) && !bundlePresent) {
            // Stopped between the two moves: the complete new bundle goes in.
            BundleFiles::commit(building, bundle);
            BundleFiles::commit(pending, home / "installed.json");
        } else if (!BundleFiles::exists(building) && bundlePresent) {
            // Stopped after the moves, before the record: the new bundle is in place.
            BundleFiles::commit(pending, home / "installed.json");
        } else {
            // Stopped before the swap began: the installed bundle and its record still agree.
            fs::remove(pending, ignored);
        }
    } else {
        fs::remove(pending, ignored);
    }
    // A bundle moved aside is only kept while it is the sole copy of the recorded build.
    const std::optional<Manifest> record = readRecord(home / "installed.json");
    if (!record || BundleFiles::exists(home / record->app))
        fs::remove_all(home / "previous.app", ignored);
    // Temporaries of record writes that a crash cut short.
    fs::remove(home / (std::string(pendingRecordName) + ".part"), ignored);
    fs::remove(home / "installed.json.part", ignored);
}
