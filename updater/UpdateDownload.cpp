#include <algorithm>
#include <array>
#include <memory>
#include <unordered_set>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "manifest/LauncherError.h"
#include "manifest/Protocol.h"
#include "platform/FileIO.h"
#include "platform/Platform.h"
#include "transfer/FileDownload.h"
#include "transfer/Megabytes.h"
#include "transfer/Meter.h"
#include "updater/Assembly.h"
#include "updater/Background.h"
#include "updater/BundleFiles.h"
#include "updater/ContentHash.h"
#include "updater/CrashPoint.h"
#include "updater/DownloadPlan.h"
#include "updater/HomeLock.h"
#include "updater/OldBuild.h"
#include "updater/Pause.h"
#include "updater/RemoveTree.h"
#include "updater/SwapRecovery.h"
#include "updater/Updater.h"

namespace fs = std::filesystem;

namespace {

// At most this many objects in flight, the same width as the session's connections per host.
constexpr std::size_t transferWidth = Protocol::transferWidth;

// Staged objects are read back in blocks of this size to be checked: as for --verify, 64 KiB reads
// hashed faster here than 1 MiB ones, whose copies fall out of the processor's cache.
constexpr std::size_t stagedReadBlock = 64 * 1024;

// Fails early when the disk can't hold what the update writes: the download, and what assembling
// the new bundle writes beyond it (files rebuilt from pieces, copies that can't be second names).
void requireFreeSpace(const GameHome& home, const DownloadPlan& plan, const Manifest& latest,
                      const OldBuild& old) {
    const std::int64_t needed = plan.content + bytesToWrite(latest, old, stagedWhole(latest, home),
                                                            BundleFiles::linksWork(home.staging()));
    struct statvfs disk;
    if (::statvfs(home.root().c_str(), &disk) != 0)
        return; // nothing to go by; the writes themselves will tell
    const std::int64_t available = std::int64_t(disk.f_bavail) * std::int64_t(disk.f_frsize);
    if (available < needed)
        throw LauncherError("There isn't enough free disk space for the update: it needs " +
                            Megabytes(needed).toStdString() + " and " + Megabytes(available).toStdString() +
                            " is free.");
}

} // namespace

// The transfers of one download: the workers take jobs in plan order from one cursor, so the
// largest start first, never more than the workers run at once, and one starts as each ends.
struct Updater::Transfers {
    Transfers(const DownloadPlan& plan, std::shared_ptr<Meter> meter) : plan(plan), meter(std::move(meter)) {}
    const DownloadPlan& plan;
    std::shared_ptr<Meter> meter;
    std::size_t next = 0;
    std::exception_ptr failure;                               // the first; after it no job starts
    std::array<HttpSession::TaskId, transferWidth> running{}; // by worker; 0 when idle
};

QCoro::Task<bool> Updater::install(Manifest latest, bool repair) {
    const QString target = BuildText(latest.build);
    bool update = true; // a repair of the current build is no update
    try {
        co_await waitForGame(target);
        QCoro::Task<HomeLock> locking = lockHome();
        const HomeLock lock = co_await locking;
        update = !repair || !installed_ || installed_->build < latest.build;
        if (!repair && alreadyCurrent(latest))
            co_return true;
        // A bundle moved aside by a swap that never finished still serves as the installed build.
        const bool movedAside = !FileIO::exists(bundle()) && FileIO::exists(home_.previous());
        const fs::path root = movedAside ? home_.previous() : bundle();
        std::optional<Manifest> trusted = installed_;
        if (repair) {
            bool whole = false;
            QCoro::Task<std::optional<Manifest>> verifying = trustedPart(root, whole);
            trusted = co_await verifying;
            if (whole && alreadyCurrent(latest))
                co_return true;
        }
        QCoro::Task<std::unordered_set<std::string>> keeping = keepUnfinished(latest);
        const std::unordered_set<std::string> kept = co_await keeping;
        const OldBuild old(std::move(trusted), root);
        QCoro::Task<> checking = dropDamagedStaged(latest, old, kept);
        co_await checking;
        const DownloadPlan plan = planDownload(
            latest, old, [this](const std::string& sha256) { return FileIO::exists(home_.staged(sha256)); });
        crashPoint("planned");
        if (repair)
            announce(plan);

        setPhase(Phase::downloading);
        setStatus(!update           ? QStringLiteral("Repairing ZIRN…")
                  : installedBuild_ ? QStringLiteral("Updating to ") + target + QStringLiteral("…")
                                    : QStringLiteral("Downloading ZIRN…"));
        setProgress(0);
        requireFreeSpace(home_, plan, latest, old);
        QCoro::Task<> downloading = download(plan);
        co_await downloading;

        setPhase(Phase::installing);
        setStatus(QStringLiteral("Installing…"));
        setDetail(QString());
        setProgress(1);
        assemble(std::move(latest), old);
    } catch (...) {
        const bool installed = gameInstalled();
        setPhase(installed ? Phase::ready : Phase::failed);
        setCanPlay(installed);
        setStatus(update ? QStringLiteral("The update didn't finish.")
                         : QStringLiteral("The repair didn't finish."));
        setDetail(QString::fromStdString(describe(std::current_exception())));
        co_return false;
    }
    setInstalledBuild(installed_->build);
    setCanPlay(true);
    setPhase(Phase::ready);
    setStatus(QStringLiteral("Up to date"));
    setDetail(target);
    co_return true;
}

QCoro::Task<> Updater::waitForGame(const QString& target) {
    while (Platform::isApplicationRunning(gameBundleId)) {
        setPhase(Phase::waitingForGame);
        setStatus(QStringLiteral("Close ZIRN to update it"));
        setDetail(target + QStringLiteral(" is ready to download."));
        co_await pause_(std::chrono::seconds(1));
    }
}

QCoro::Task<HomeLock> Updater::lockHome() {
    createStaging();
    std::optional<HomeLock> lock = HomeLock::tryAcquire(home_.root());
    // Another launcher is updating this game: wait for it, then see what it left.
    while (!lock) {
        setPhase(Phase::waitingForGame);
        setStatus(QStringLiteral("Another launcher is updating ZIRN…"));
        setDetail(QStringLiteral("This one goes on when it's done."));
        co_await pause_(std::chrono::seconds(1));
        lock = HomeLock::tryAcquire(home_.root());
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<> recovering = recover();
        co_await recovering;
        createStaging();
    } catch (...) {
        failure = std::current_exception();
    }
    // What a crash or the other launcher left is the installed build now, whether or not the
    // recovery finished.
    loadRecord();
    if (installedBuild_ != (installed_ ? std::optional(installed_->build) : std::nullopt))
        setInstalledBuild(installed_ ? std::optional(installed_->build) : std::nullopt);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*lock);
}

QCoro::Task<> Updater::recover() {
    const GameHome home = home_;
    QCoro::Task<bool> recovering = inBackground<bool>(this, [home] {
        recoverInterruptedSwap(home);
        return true;
    });
    co_await recovering;
}

// A bundle that was never swapped in (a crash or a failure before its swap, or a swap undone) may
// hold complete files of the build to install: their content goes to staging under its digest, a
// second name of each, before the bundle is removed, so that they are not fetched again. Only what
// verifies is kept: a power cut can leave files whose data never reached the disk. Returns the
// digests kept, checked already.
QCoro::Task<std::unordered_set<std::string>> Updater::keepUnfinished(const Manifest& latest) {
    const fs::path building = home_.building(latest.app);
    if (!FileIO::exists(building))
        co_return std::unordered_set<std::string>();
    const GameHome home = home_;
    QCoro::Task<std::unordered_set<std::string>> keeping =
        inBackground<std::unordered_set<std::string>>(this, [home, latest, building] {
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
QCoro::Task<> Updater::dropDamagedStaged(const Manifest& latest, const OldBuild& old,
                                         const std::unordered_set<std::string>& checked) {
    std::vector<std::pair<fs::path, std::string>> staged;
    std::unordered_set<std::string_view> seen;
    const auto consider = [&](const std::string& sha256) {
        if (seen.insert(sha256).second && !checked.contains(sha256) && FileIO::exists(home_.staged(sha256)))
            staged.emplace_back(home_.staged(sha256), sha256);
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
    if (staged.empty())
        co_return;
    QCoro::Task<bool> checking = inBackground<bool>(this, [staged = std::move(staged)] {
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

void Updater::createStaging() {
    std::error_code error;
    fs::create_directories(home_.staging(), error);
    if (error)
        FileIO::fail("create the folder", home_.staging(), error.value());
}

bool Updater::alreadyCurrent(const Manifest& latest) {
    if (!installed_ || installed_->build < latest.build || !gameInstalled())
        return false;
    // What the interrupted or the other launcher's update left is already current.
    removeTree(home_.staging());
    setCanPlay(true);
    setPhase(Phase::ready);
    setStatus(QStringLiteral("Up to date"));
    setDetail(BuildText(installed_->build));
    return true;
}

QCoro::Task<> Updater::download(const DownloadPlan& plan) {
    auto meter = std::make_shared<Meter>(plan.total);
    Transfers transfers(plan, meter);
    std::vector<QCoro::Task<>> workers;
    for (std::size_t worker = 0; worker < transferWidth; ++worker)
        workers.push_back(transferWorker(transfers, worker));

    auto stopped = std::make_shared<bool>(false);
    [](Updater* self, std::shared_ptr<Meter> meter, std::shared_ptr<bool> stopped) -> QCoro::Task<> {
        while (!*stopped) {
            const auto [done, speed] = meter->read();
            const std::int64_t total = meter->total();
            self->setProgress(total > 0 ? double(done) / double(total) : 1.0);
            QString text = Megabytes(done) + QStringLiteral(" of ") + Megabytes(total);
            if (speed >= 1)
                text += QStringLiteral(" · ") + Megabytes(speed) + QStringLiteral("/s");
            self->setDetail(text);
            co_await self->pause_(std::chrono::milliseconds(200));
        }
    }(this, meter, stopped);

    // Every worker ends, a failed download's cancelled transfers included, before this one does.
    for (QCoro::Task<>& worker : workers)
        co_await worker;
    *stopped = true;
    if (transfers.failure)
        std::rethrow_exception(transfers.failure);
}

QCoro::Task<> Updater::transferWorker(Transfers& transfers, std::size_t worker) {
    while (!transfers.failure && transfers.next < transfers.plan.jobs.size()) {
        const DownloadPlan::Job& job = transfers.plan.jobs[transfers.next++];
        const std::string url = urlFor(QStringLiteral("mac/files/") + QString::fromStdString(*job.sha256) +
                                       (job.deflate ? ".z" : ""));
        try {
            // Built outside the co_await: GCC 12 may destroy temporaries of a co_await expression
            // twice when it throws.
            std::function<void(std::int64_t)> progress = [meter = transfers.meter](std::int64_t bytes) {
                meter->add(bytes);
            };
            // A negative figure would lift the bound (-1 means none); a signed manifest should
            // never carry one, and then nothing may arrive at all.
            const FileDownload::Limits limits{std::max<std::int64_t>(job.packed, 0),
                                              std::max<std::int64_t>(job.size, 0)};
            QCoro::Task<> fetching =
                FileDownload::fetch(url, home_.staged(*job.sha256), *job.sha256, job.deflate, session_,
                                    std::move(progress), limits, &transfers.running[worker]);
            co_await fetching;
        } catch (...) {
            if (!transfers.failure) {
                transfers.failure = std::current_exception();
                // No new start; every other transfer is asked to stop, and its worker ends.
                for (std::size_t other = 0; other < transferWidth; ++other)
                    if (other != worker && transfers.running[other])
                        session_.cancel(transfers.running[other]);
            }
        }
        transfers.running[worker] = 0;
    }
}

void Updater::assemble(Manifest manifest, const OldBuild& old) {
    assembleBuild(manifest, home_, old);
    installed_ = std::move(manifest);
    recordRead_.reset();
}
