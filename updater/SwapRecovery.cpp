#include "updater/SwapRecovery.h"

#include "manifest/ManifestFile.h"
#include "platform/FileIO.h"
#include "updater/Background.h"
#include "updater/BuildVerify.h"
#include "updater/CrashPoint.h"
#include "updater/Leftovers.h"
#include "updater/Swap.h"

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

// Removes the pending record, for good: a record that came back after a crash would be trusted.
void dropPending(const GameHome& home) {
    std::error_code ignored;
    if (fs::remove(home.pendingRecord(), ignored))
        FileIO::flushDirectory(home.root());
}

} // namespace

std::optional<InterruptedSwap> findInterruptedSwap(const GameHome& home) {
    if (!FileIO::exists(home.pendingRecord()))
        return std::nullopt;
    std::optional<Manifest> next = readRecord(home.pendingRecord());
    if (next) {
        // The bundle under construction until the second move, at `app` after it. A pending record
        // is removed before any new bundle is begun, so a bundle at `app` without one under
        // construction is the one it names.
        for (const fs::path& at : {home.building(next->app), home.bundle(next->app)})
            if (FileIO::exists(at))
                return InterruptedSwap{std::move(*next), at};
    }
    dropPending(home);
    return std::nullopt;
}

void finishSwap(const GameHome& home, const InterruptedSwap& swap) {
    swapIn(home, swap.next.app);
}

void undoSwap(const GameHome& home, const InterruptedSwap& swap) {
    const fs::path bundle = home.bundle(swap.next.app);
    if (swap.bundle == bundle)
        moveEntry(bundle, home.building(swap.next.app));
    if (!FileIO::exists(bundle) && FileIO::exists(home.previous()))
        FileIO::commit(home.previous(), bundle);
    crashPoint("undone");
    // Last: until it is gone, a crash in here leads to this same undo.
    dropPending(home);
}

void recoverInterruptedSwap(const GameHome& home) {
    if (const std::optional<InterruptedSwap> swap = findInterruptedSwap(home)) {
        VerifyProgress progress(contentBytes(swap->next));
        if (verifyBuild(swap->next, swap->bundle, progress, coreThreads()).problems.empty())
            finishSwap(home, *swap);
        else
            undoSwap(home, *swap);
    }
    // A bundle moved aside is only kept while it is the sole copy of the recorded build.
    if (FileIO::exists(home.previous())) {
        const std::optional<Manifest> record = readRecord(home.record());
        if (!record || FileIO::exists(home.bundle(record->app)))
            removeLeftover(home.previous(), true);
    }
    // Bundles of earlier builds under other names, which the swap or an earlier run left.
    removeLeftovers(home, true);
    // Temporaries of record writes that a crash cut short.
    std::error_code ignored;
    fs::remove(GameHome::writing(home.pendingRecord()), ignored);
    fs::remove(GameHome::writing(home.record()), ignored);
    fs::remove(GameHome::writing(home.leftoverList()), ignored);
}

QCoro::Task<> recoverInBackground(QObject* context, const GameHome& home) {
    QCoro::Task<bool> recovering = inBackground<bool>(context, [home] {
        recoverInterruptedSwap(home);
        return true;
    });
    co_await recovering;
}
