#include <algorithm>
#include <deque>
#include <memory>
#include <unordered_map>

#include <sys/statvfs.h>

#include <QMetaObject>
#include "updater/Pause.h"

#include "manifest/LauncherError.h"
#include "platform/Platform.h"
#include "transfer/FileDownload.h"
#include "transfer/Megabytes.h"
#include "transfer/Meter.h"
#include "updater/Assembly.h"
#include "updater/BundleFiles.h"
#include "updater/CrashPoint.h"
#include "updater/HomeLock.h"
#include "updater/SwapRecovery.h"
#include "updater/OldBuild.h"
#include "updater/Updater.h"

namespace fs = std::filesystem;

namespace {

// At most this many objects in flight, the same width as the session's connections per host.
constexpr std::size_t transferWidth = 4;

// One object to fetch. The digest is borrowed from the manifest, which outlives the download, so
// that a plan of many thousand objects copies no digest.
struct Job {
    const std::string* sha256;
    std::int64_t size;
    bool deflate;
    std::int64_t packed;
};

// Objects of the new build that neither the installed build nor staging can supply, once per
// digest, largest first (ties in the order the manifest names them).
std::vector<Job> plan(const Manifest& latest, const OldBuild& old, const fs::path& staging) {
    std::vector<Job> jobs;
    std::unordered_map<std::string_view, std::size_t> byDigest;
    auto add = [&](const Job& job) {
        auto [it, inserted] = byDigest.try_emplace(*job.sha256, jobs.size());
        if (inserted)
            jobs.push_back(job);
        else
            jobs[it->second] = job; // the last piece that names a digest sets its flags
    };
    for (const Manifest::File& file : latest.files) {
        if (old.has(file))
            continue;
        if (file.chunks) {
            for (const Manifest::Piece& piece : *file.chunks)
                if (!old.chunks.contains(piece.sha256) && !BundleFiles::exists(staging / piece.sha256))
                    add({&piece.sha256, piece.size, piece.deflate, piece.packed});
        } else if (!BundleFiles::exists(staging / file.sha256)) {
            add({&file.sha256, file.size, file.deflate, file.packed});
        }
    }
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.packed > b.packed; });
    return jobs;
}

// The running transfers of one update: each reports its end to the owner, who waits for them one
// at a time on the interface thread.
struct TransferGroup {
    struct Ended {
        std::size_t job;
        std::exception_ptr error;
    };
    std::deque<Ended> ended;
    std::coroutine_handle<> owner;
    std::unordered_map<std::size_t, HttpSession::TaskId> running;
    // A transfer's coroutine stays until its end is taken, then goes: a build of many objects
    // does not keep thousands of finished coroutine frames to the end.
    std::unordered_map<std::size_t, QCoro::Task<>> tasks;

    void report(QObject* context, Ended end) {
        ended.push_back(std::move(end));
        if (auto waiter = std::exchange(owner, {}))
            QMetaObject::invokeMethod(context, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    struct NextEnd {
        TransferGroup& group;
        bool await_ready() const noexcept { return !group.ended.empty(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { group.owner = handle; }
        Ended await_resume() {
            Ended end = std::move(group.ended.front());
            group.ended.pop_front();
            group.running.erase(end.job);
            group.tasks.erase(end.job); // it has run to its end: the report was its last step
            return end;
        }
    };
    NextEnd nextEnd() { return NextEnd{*this}; }
};

// Fails early when the disk can't hold the download and the new bundle.
void requireFreeSpace(const fs::path& home, const std::vector<Job>& jobs, const Manifest& latest) {
    std::int64_t needed = 0;
    for (const Job& job : jobs)
        needed += job.size;
    for (const Manifest::File& file : latest.files)
        needed += file.size;
    struct statvfs disk;
    if (::statvfs(home.c_str(), &disk) != 0)
        return; // nothing to go by; the writes themselves will tell
    const std::int64_t available = std::int64_t(disk.f_bavail) * std::int64_t(disk.f_frsize);
    if (available < needed)
        throw LauncherError("There isn't enough free disk space for the update: it needs " +
                            Megabytes(needed).toStdString() + " and " + Megabytes(available).toStdString() +
                            " is free.");
}

struct Reporter {
    std::shared_ptr<Meter> meter;
    std::int64_t total;
    bool stopped = false;
};

} // namespace

QCoro::Task<> Updater::install(Manifest latest) {
    const QString target = BuildText(latest.build);
    while (Platform::isApplicationRunning(gameBundleId)) {
        setPhase(Phase::waitingForGame);
        setStatus(QStringLiteral("Close ZIRN to update it"));
        setDetail(target + QStringLiteral(" is ready to download."));
        co_await pause(std::chrono::seconds(1));
    }

    std::exception_ptr failure;
    const fs::path staging = home_ / "staging";
    std::optional<HomeLock> lock;
    try {
        std::error_code error;
        fs::create_directories(staging, error);
        if (error)
            BundleFiles::fail("create the folder", staging, error.value());
        lock = HomeLock::tryAcquire(home_);
    } catch (...) {
        failure = std::current_exception();
    }
    // Another launcher is updating this game: wait for it, then see what it left.
    while (!failure && !lock) {
        setPhase(Phase::waitingForGame);
        setStatus(QStringLiteral("Another launcher is updating ZIRN…"));
        setDetail(QStringLiteral("This one goes on when it's done."));
        co_await pause(std::chrono::seconds(1));
        try {
            lock = HomeLock::tryAcquire(home_);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!failure) {
        try {
            recoverInterruptedSwap(home_);
            fs::create_directories(staging);
        } catch (...) {
            failure = std::current_exception();
        }
        installed_ = readInstalledRecord(home_);
        if (installedBuild_ != (installed_ ? std::optional(installed_->build) : std::nullopt))
            setInstalledBuild(installed_ ? std::optional(installed_->build) : std::nullopt);
        if (!failure && installed_ && installed_->build >= latest.build && gameInstalled()) {
            // What the interrupted or the other launcher's update left is already current.
            std::error_code ignored;
            fs::remove_all(staging, ignored);
            setCanPlay(true);
            setPhase(Phase::ready);
            setStatus(QStringLiteral("Up to date"));
            setDetail(BuildText(installed_->build));
            co_return;
        }
    }

    if (!failure) {
        // A bundle moved aside by a swap that never finished still serves as the installed build.
        const bool movedAside = !BundleFiles::exists(bundle()) && BundleFiles::exists(home_ / "previous.app");
        const OldBuild old(installed_, movedAside ? home_ / "previous.app" : bundle());
        const std::vector<Job> jobs = plan(latest, old, staging);
        crashPoint("planned");
        std::int64_t total = 0;
        for (const Job& job : jobs)
            total += job.packed;

        setPhase(Phase::downloading);
        setStatus(installedBuild_ ? QStringLiteral("Updating to ") + target + QStringLiteral("…")
                                  : QStringLiteral("Downloading ZIRN…"));
        setProgress(0);
        auto meter = std::make_shared<Meter>(total);
        try {
            requireFreeSpace(home_, jobs, latest);
        } catch (...) {
            failure = std::current_exception();
        }

        TransferGroup group;
        std::size_t cursor = 0;
        auto next = [&]() -> bool {
            if (cursor >= jobs.size())
                return false;
            const std::size_t index = cursor++;
            const Job& job = jobs[index];
            const std::string url =
                urlFor(QStringLiteral("mac/files/") + QString::fromStdString(*job.sha256) + (job.deflate ? ".z" : ""));
            HttpSession::TaskId& task = group.running[index];
            group.tasks.emplace(index, [](Updater* self, TransferGroup& group, std::size_t index, std::string url,
                                     fs::path to, Job job, std::shared_ptr<Meter> meter,
                                     HttpSession::TaskId* task) -> QCoro::Task<> {
                std::exception_ptr error;
                try {
                    // Built outside the co_await: GCC 12 may destroy temporaries of a co_await
                    // expression twice when it throws.
                    std::function<void(std::int64_t)> progress = [meter](std::int64_t bytes) { meter->add(bytes); };
                    // A negative figure would lift the bound (-1 means none); a signed manifest
                    // should never carry one, and then nothing may arrive at all.
                    const FileDownload::Limits limits{std::max<std::int64_t>(job.packed, 0),
                                                      std::max<std::int64_t>(job.size, 0)};
                    QCoro::Task<> fetching = FileDownload::fetch(url, to, *job.sha256, job.deflate, self->session_,
                                                                 std::move(progress), limits, task);
                    co_await fetching;
                } catch (...) {
                    error = std::current_exception();
                }
                group.report(self, {index, error});
            }(this, group, index, url, staging / *job.sha256, job, meter, &task));
            return true;
        };

        for (std::size_t i = 0; i < transferWidth && !failure; ++i)
            next();

        auto reporter = std::make_shared<Reporter>(Reporter{meter, total});
        [](Updater* self, std::shared_ptr<Reporter> reporter) -> QCoro::Task<> {
            while (!reporter->stopped) {
                const auto [done, speed] = reporter->meter->read();
                self->setProgress(reporter->total > 0 ? double(done) / double(reporter->total) : 1.0);
                QString text = Megabytes(done) + QStringLiteral(" of ") + Megabytes(reporter->total);
                if (speed >= 1)
                    text += QStringLiteral(" · ") + Megabytes(speed) + QStringLiteral("/s");
                self->setDetail(text);
                co_await pause(std::chrono::milliseconds(200));
            }
        }(this, reporter);

        while (!group.running.empty()) {
            const TransferGroup::Ended end = co_await group.nextEnd();
            if (end.error && !failure) {
                failure = end.error;
                // No new start; every other transfer is asked to stop, and awaited below.
                for (const auto& [job, task] : group.running)
                    if (task)
                        session_.cancel(task);
            }
            if (!failure)
                next();
        }
        reporter->stopped = true;

        if (!failure) {
            setPhase(Phase::installing);
            setStatus(QStringLiteral("Installing…"));
            setDetail(QString());
            setProgress(1);
            try {
                assemble(std::move(latest), staging, old);
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }

    if (failure) {
        const bool installed = gameInstalled();
        setPhase(installed ? Phase::ready : Phase::failed);
        setCanPlay(installed);
        setStatus(QStringLiteral("The update didn't finish."));
        setDetail(QString::fromStdString(describe(failure)));
        co_return;
    }
    setInstalledBuild(installed_->build);
    setCanPlay(true);
    setPhase(Phase::ready);
    setStatus(QStringLiteral("Up to date"));
    setDetail(target);
}

void Updater::assemble(Manifest manifest, const fs::path& staging, const OldBuild& old) {
    assembleBuild(manifest, home_, staging, old);
    installed_ = std::move(manifest);
}
