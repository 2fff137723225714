#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unordered_set>
#include <utility>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "manifest/LauncherError.h"
#include "manifest/UpdatePlan.h"
#include "platform/ActivityLog.h"
#include "platform/FileIO.h"
#include "platform/Parallel.h"
#include "platform/Platform.h"
#include "transfer/PatchApply.h"
#include "updater/Assembly.h"
#include "updater/Background.h"
#include "updater/BundleFiles.h"
#include "updater/ContentHash.h"
#include "updater/CrashPoint.h"
#include "updater/HomeLock.h"
#include "updater/OldBuild.h"
#include "updater/OperationLog.h"
#include "updater/Pause.h"
#include "updater/RemoveTree.h"
#include "updater/SwapRecovery.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;

namespace {

// Staged objects are read back in blocks of this size to be checked: as for --verify, 64 KiB reads
// hashed faster here than 1 MiB ones, whose copies fall out of the processor's cache.
constexpr std::size_t stagedReadBlock = 64 * 1024;

// Fails early when the disk can't hold what the update writes: the download, and what assembling
// the new bundle writes beyond it (files rebuilt from pieces, copies that can't be second names).
void requireFreeSpace(const GameHome& home, const DownloadPlan& plan, const Manifest& latest,
                      const OldBuild& old) {
    // A patched file is written to staging, and taken whole from there.
    StagedWhole whole = stagedWhole(latest, home);
    std::int64_t patched = 0;
    for (const DownloadPlan::Patching& patching : plan.patched) {
        whole.insert(patching.file->sha256);
        patched += patching.file->size;
    }
    const std::int64_t needed =
        plan.content + patched + bytesToWrite(latest, old, whole, BundleFiles::linksWork(home.staging()));
    struct statvfs disk;
    if (::statvfs(home.root().c_str(), &disk) != 0)
        return; // nothing to go by; the writes themselves will tell
    const std::int64_t available = std::int64_t(disk.f_bavail) * std::int64_t(disk.f_frsize);
    if (available < needed)
        throw LauncherError(Wording::notEnoughSpace(needed, available));
}

// A bundle that was never swapped in (a crash or a failure before its swap, or a swap undone) may
// hold complete files of the build to install: their content goes to staging under its digest, a
// second name of each, before the bundle is removed, so that they are not fetched again. Only what
// verifies is kept: a power cut can leave files whose data never reached the disk. Returns the
// digests kept, checked already.
QCoro::Task<std::unordered_set<std::string>> keepUnfinished(QObject* context, const GameHome& home,
                                                            const Manifest& latest) {
    const fs::path building = home.building(latest.app);
    if (!FileIO::exists(building))
        co_return std::unordered_set<std::string>();
    QCoro::Task<std::unordered_set<std::string>> keeping =
        inBackground<std::unordered_set<std::string>>(context, [home, latest, building] {
            VerifyProgress progress(contentBytes(latest));
            const BuildCheck check = verifyBuild(latest, building, progress, coreThreads());
            std::unordered_set<std::string> kept;
            for (std::size_t i = 0; i < latest.files.size(); ++i) {
                const Manifest::File& file = latest.files[i];
                if (!check.intact[i] || kept.contains(file.sha256))
                    continue;
                // A file of its own, or already the staged object: a second name of an installed
                // file stays out of staging, where a later chmod of a new name would reach it.
                const fs::path staged = home.staged(file.sha256);
                struct stat unfinished, stagedOne;
                if (::lstat((building / file.path).c_str(), &unfinished) != 0)
                    continue;
                const bool already = ::lstat(staged.c_str(), &stagedOne) == 0 &&
                                     stagedOne.st_dev == unfinished.st_dev &&
                                     stagedOne.st_ino == unfinished.st_ino;
                if (!already && unfinished.st_nlink != 1)
                    continue;
                if (!already) {
                    // What staging held under that name is unchecked; this content verified.
                    std::error_code ignored;
                    fs::remove(staged, ignored);
                    if (!BundleFiles::link(building / file.path, staged))
                        continue;
                }
                kept.insert(file.sha256);
            }
            removeTree(building);
            return kept;
        });
    co_return co_await keeping;
}

// An object in staging got its name once its content verified, but a power cut soon after can
// leave the name with data that never reached the disk (zeros, on ext4). So what an earlier run
// left is checked again before it is used, but for what this run checked already (`checked`); what
// this run downloads is flushed with the new bundle.
QCoro::Task<> dropDamagedStaged(QObject* context, const GameHome& home, const Manifest& latest,
                                const OldBuild& old, const std::unordered_set<std::string>& checked) {
    std::vector<std::pair<fs::path, std::string>> staged;
    std::unordered_set<std::string_view> seen;
    const auto consider = [&](const std::string& sha256) {
        if (seen.insert(sha256).second && !checked.contains(sha256) && FileIO::exists(home.staged(sha256)))
            staged.emplace_back(home.staged(sha256), sha256);
    };
    for (const Manifest::File& file : latest.files) {
        if (old.has(file))
            continue;
        // A file with pieces may be staged whole, kept from a bundle that was never swapped in.
        consider(file.sha256);
        if (file.chunks)
            for (const Manifest::Piece& piece : *file.chunks)
                if (!old.chunks.contains(piece.sha256))
                    consider(piece.sha256);
    }
    if (latest.patches)
        for (const Manifest::Patch& patch : *latest.patches)
            consider(patch.sha256);
    if (staged.empty())
        co_return;
    QCoro::Task<bool> checking = inBackground<bool>(context, [staged = std::move(staged)] {
        std::vector<std::vector<char>> buffers(coreThreads(), std::vector<char>(stagedReadBlock));
        forEachInParallel(staged.size(), coreThreads(), [&](std::size_t i, unsigned thread) {
            if (!holdsContent(staged[i].first, staged[i].second, buffers[thread])) {
                std::error_code ignored;
                fs::remove(staged[i].first, ignored);
            }
        });
        return true;
    });
    co_await checking;
}

// Makes the files of `plan` that come by patch, each into staging under its own digest, from the
// installed file the patch starts from; off the interface thread and on every core. A patch that
// didn't arrive or doesn't make its file is refused: its digest goes to `refused`, and the file's
// objects are fetched instead. Nothing is ever placed that didn't verify.
QCoro::Task<> applyPatches(QObject* context, const GameHome& home, const OldBuild& old,
                           const DownloadPlan& plan, std::unordered_set<std::string>& refused) {
    struct Work {
        fs::path base;
        std::int64_t baseSize;
        fs::path patch;
        fs::path to;
        std::int64_t size;
        std::string sha256;
        std::string patchSha256;
        std::string path; // the file's, for the log
    };
    std::vector<Work> work;
    for (const DownloadPlan::Patching& patching : plan.patched)
        if (!refused.contains(patching.patch->sha256) && !FileIO::exists(home.staged(patching.file->sha256)))
            work.push_back({old.root / patching.base->path, patching.base->size,
                            home.staged(patching.patch->sha256), home.staged(patching.file->sha256),
                            patching.file->size, patching.file->sha256, patching.patch->sha256,
                            patching.file->path});
    if (work.empty())
        co_return;
    QCoro::Task<std::vector<std::string>> applying = inBackground<std::vector<std::string>>(context, [work] {
        std::vector<std::string> failures(work.size());
        forEachInParallel(work.size(), coreThreads(), [&](std::size_t i, unsigned) {
            try {
                PatchApply::apply(work[i].base, work[i].baseSize, work[i].patch, work[i].to, work[i].size,
                                  work[i].sha256);
            } catch (...) {
                failures[i] = describe(std::current_exception());
            }
        });
        return failures;
    });
    const std::vector<std::string> failures = co_await applying;
    std::size_t applied = 0;
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (failures[i].empty()) {
            ++applied;
            continue;
        }
        ActivityLog::write("“" + work[i].path + "” wasn't patched (" + failures[i] +
                           "); its pieces come instead");
        std::error_code ignored;
        fs::remove(work[i].patch, ignored);
        refused.insert(work[i].patchSha256);
    }
    ActivityLog::write(std::to_string(applied) + " of " + std::to_string(work.size()) +
                       " patched files made");
}

// The assembly on a thread of its own, while the interface thread paints and takes input: placing,
// flushing and swapping in a large build take seconds. The work owns what it touches; the manifest
// comes back once the new build is in place.
QCoro::Task<Manifest> assembleInBackground(QObject* context, Manifest next, GameHome home,
                                           std::shared_ptr<const OldBuild> old, std::string replacing) {
    QCoro::Task<Manifest> assembling =
        inBackground<Manifest>(context, [next = std::move(next), home = std::move(home), old = std::move(old),
                                         replacing = std::move(replacing)]() mutable {
            assembleBuild(next, home, *old, replacing);
            return std::move(next);
        });
    co_return co_await assembling;
}

// Whether the plan takes the manifest's patches (ZIRN_PATCHES) and packs (ZIRN_PACKS): "off" makes
// the launcher fetch objects only, as a launcher that doesn't know them does (for measuring and
// tests).
bool taken(const char* setting) {
    const char* value = std::getenv(setting);
    return !value || std::string_view(value) != "off";
}

void createStaging(const GameHome& home) {
    std::error_code error;
    fs::create_directories(home.staging(), error);
    if (error)
        FileIO::fail("create the folder", home.staging(), error.value());
}

} // namespace

// Holds busyWithSwap() while it lives; the last hold to go tells swapEnded().
class Updater::SwapHold {
public:
    explicit SwapHold(Updater& updater) : updater_(updater) { ++updater_.swapping_; }
    ~SwapHold() {
        if (--updater_.swapping_ == 0)
            emit updater_.swapEnded();
    }
    SwapHold(const SwapHold&) = delete;
    SwapHold& operator=(const SwapHold&) = delete;

private:
    Updater& updater_;
};

QCoro::Task<bool> Updater::install(Manifest latest, bool repair) {
    const OperationLog::Timed logged("install", *this);
    const std::int64_t target = latest.build;
    bool update = true;                 // a repair of the current build is no update
    std::optional<BuildCheck> verified; // a repair's verification of the installed build
    try {
        co_await waitForGame(target);
        QCoro::Task<HomeLock> locking = lockHome();
        const HomeLock lock = co_await locking;
        update = !repair || !installed() || installed()->build < latest.build;
        if (!repair && alreadyCurrent(latest))
            co_return true;
        // A bundle moved aside by a swap that never finished still serves as the installed build.
        const bool movedAside = !FileIO::exists(bundle()) && FileIO::exists(home_.previous());
        const fs::path root = movedAside ? home_.previous() : bundle();
        if (repair) {
            QCoro::Task<std::optional<BuildCheck>> verifying = verifyForRepair(root);
            verified = co_await verifying;
            if (verified && verified->problems.empty() && alreadyCurrent(latest)) {
                become(Transition::repaired(state_, installed()->build, 0));
                co_return true;
            }
        }
        QCoro::Task<std::unordered_set<std::string>> keeping = keepUnfinished(this, home_, latest);
        const std::unordered_set<std::string> kept = co_await keeping;
        // A repair trusts only what its verification found right; with nothing to verify, nothing.
        const auto old = std::make_shared<const OldBuild>(repair && !verified ? std::nullopt : installed(),
                                                          root, verified ? &*verified : nullptr);
        QCoro::Task<> checking = dropDamagedStaged(this, home_, latest, *old, kept);
        co_await checking;
        // Patches and packs that failed in this update; what they stand for comes object by object.
        std::unordered_set<std::string> refusedPatches;
        const auto planned = [&] {
            return DownloadPlan::of(
                latest, *old,
                [this](const std::string& sha256) { return FileIO::exists(home_.staged(sha256)); },
                {taken("ZIRN_PATCHES"), taken("ZIRN_PACKS"),
                 [&](const std::string& sha256) { return refusedPatches.contains(sha256); }});
        };
        DownloadPlan plan = planned();
        crashPoint("planned");
        if (repair)
            emit reported(Wording::toDownload(plan));

        using Download = Transition::Download;
        become(Transition::downloading(state_,
                                       !update                 ? Download::repair
                                       : state_.installedBuild ? Download::update
                                                               : Download::firstInstall,
                                       target));
        requireFreeSpace(home_, plan, latest, *old);
        for (;;) {
            const std::size_t refusedBefore = refusedPatches.size();
            QCoro::Task<DownloadEnd> downloading = download(plan, refusedPatches);
            if (const DownloadEnd end = co_await downloading; end == DownloadEnd::paused) {
                // What arrived whole stays staged; the next check or repair goes on from there.
                become(Transition::downloadPaused(state_, gameInstalled()));
                co_return false;
            }
            QCoro::Task<> patching = applyPatches(this, home_, *old, plan, refusedPatches);
            co_await patching;
            crashPoint("patched");
            if (refusedPatches.size() == refusedBefore)
                break;
            // What the refused patches and packs stood for, object by object; the rest is staged.
            plan = planned();
        }

        become(Transition::installing(state_));
        {
            const SwapHold swapping(*this);
            QCoro::Task<Manifest> assembling = assembleInBackground(
                this, std::move(latest), home_, old, installed() ? installed()->app : std::string());
            Manifest placed = co_await assembling;
            record_.replace(std::move(placed));
        }
    } catch (...) {
        become(Transition::unfinished(
            state_, !update, QString::fromStdString(describe(std::current_exception())), gameInstalled()));
        co_return false;
    }
    become(verified ? Transition::repaired(state_, installed()->build, verified->problems.size())
                    : Transition::upToDate(state_, installed()->build));
    co_return true;
}

QCoro::Task<> Updater::waitForGame(std::int64_t target) {
    bool waited = false;
    while (Platform::isApplicationRunning(gameBundleId)) {
        become(Transition::waitingForGame(state_, target));
        waited = true;
        co_await pause_(std::chrono::seconds(1));
    }
    if (waited)
        ActivityLog::write("the game has quit; the update goes on");
}

QCoro::Task<HomeLock> Updater::lockHome() {
    createStaging(home_);
    std::optional<HomeLock> lock = HomeLock::tryAcquire(home_.root());
    // Another launcher is updating this game: wait for it, then see what it left.
    while (!lock) {
        become(Transition::waitingForLauncher(state_));
        co_await pause_(std::chrono::seconds(1));
        lock = HomeLock::tryAcquire(home_.root());
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<> recovering = recoverInBackground(this, home_);
        co_await recovering;
        createStaging(home_);
    } catch (...) {
        failure = std::current_exception();
    }
    // What a crash or the other launcher left is the installed build now, whether or not the
    // recovery finished.
    rereadRecord();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*lock);
}

bool Updater::alreadyCurrent(const Manifest& latest) {
    if (!installed() || installed()->build < latest.build || !gameInstalled())
        return false;
    // What the interrupted or the other launcher's update left is already current.
    removeTree(home_.staging());
    become(Transition::upToDate(state_, installed()->build));
    return true;
}
