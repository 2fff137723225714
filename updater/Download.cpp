#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_set>

#include "manifest/LauncherError.h"
#include "manifest/Protocol.h"
#include "manifest/ServerLayout.h"
#include "manifest/UpdatePlan.h"
#include "platform/ActivityLog.h"
#include "transfer/FileDownload.h"
#include "transfer/Meter.h"
#include "transfer/PackDownload.h"
#include "updater/ProgressPoller.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

namespace {

// At most this many objects in flight, the same width as the session's connections per host.
constexpr std::size_t transferWidth = Protocol::transferWidth;

// A download's stop source, where the updater's pauseDownload() finds it for as long as the
// download runs, and only then.
class StopWhileRunning {
public:
    explicit StopWhileRunning(std::optional<std::stop_source>& slot) : slot_(slot) { slot_.emplace(); }
    ~StopWhileRunning() { slot_.reset(); }
    StopWhileRunning(const StopWhileRunning&) = delete;
    StopWhileRunning& operator=(const StopWhileRunning&) = delete;
    std::stop_token token() const { return slot_->get_token(); }

private:
    std::optional<std::stop_source>& slot_;
};

} // namespace

// The transfers of one download, owned by it: the workers take jobs in plan order from one cursor,
// so the largest start first, never more than the workers run at once, and one starts as each ends.
// The first failure or a pause (`stop`) ends them: no job starts after it, the running ones are
// cancelled.
struct Updater::Transfers {
    Transfers(const DownloadPlan& plan, std::shared_ptr<Meter> meter, std::stop_token stop,
              std::unordered_set<std::string>& refusedPatches)
        : plan(plan), meter(std::move(meter)), stop(std::move(stop)), refusedPatches(refusedPatches) {}
    const DownloadPlan& plan;
    std::shared_ptr<Meter> meter;
    std::stop_token stop;                                     // asked to stop: a pause
    std::size_t next = 0;                                     // the cursor
    std::exception_ptr failure;                               // the first, unless a pause came first
    std::array<HttpSession::TaskId, transferWidth> running{}; // by worker; 0 when idle
    std::unordered_set<std::string>& refusedPatches;          // patches that didn't arrive whole

    bool ended() const { return failure || stop.stop_requested(); }
    // Cancels every running transfer but the one of `except`.
    void cancelRunning(HttpSession& session, std::size_t except = transferWidth) const {
        for (std::size_t worker = 0; worker < transferWidth; ++worker)
            if (worker != except && running[worker])
                session.cancel(running[worker]);
    }
};

QCoro::Task<Updater::DownloadEnd> Updater::download(const DownloadPlan& plan,
                                                    std::unordered_set<std::string>& refusedPatches) {
    const StopWhileRunning stopping(downloadStop_);
    auto meter = std::make_shared<Meter>(plan.total);
    Transfers transfers(plan, meter, stopping.token(), refusedPatches);
    // A pause cancels the running transfers (their partial files go; what arrived whole stays in
    // staging) unless a failure has ended them already.
    const std::stop_callback pausing(transfers.stop, [this, &transfers] {
        if (!transfers.failure)
            transfers.cancelRunning(session_);
    });
    std::vector<QCoro::Task<>> workers;
    for (std::size_t worker = 0; worker < transferWidth; ++worker)
        workers.push_back(transferWorker(transfers, worker));

    std::optional<ProgressPoller> poller(std::in_place, pause_, [this, meter] {
        const auto [done, speed] = meter->read();
        become(Transition::downloadProgress(state_, done, meter->total(), speed));
    });

    // Every worker ends, the cancelled transfers included, before this one does.
    for (QCoro::Task<>& worker : workers)
        co_await worker;
    poller.reset();
    if (transfers.failure)
        std::rethrow_exception(transfers.failure);
    co_return transfers.stop.stop_requested() ? DownloadEnd::paused : DownloadEnd::complete;
}

void Updater::pauseDownload() {
    if (downloadStop_)
        downloadStop_->request_stop();
}

void Updater::setSpeedLimit(std::int64_t bytesPerSecond) {
    speedLimit_ = std::max<std::int64_t>(bytesPerSecond, 0);
    // A little over the limit, so that the speed shown reads the figure chosen.
    session_.setRateLimit(Wording::pacedFor(speedLimit_));
}

QCoro::Task<> Updater::transferWorker(Transfers& transfers, std::size_t worker) {
    while (!transfers.ended() && transfers.next < transfers.plan.jobs.size()) {
        const DownloadPlan::Job& job = transfers.plan.jobs[transfers.next++];
        const std::string url = urlFor(ServerLayout::object(*job.sha256, job.deflate));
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
                job.kind == DownloadPlan::Job::Kind::pack
                    ? PackDownload::fetch(url, home_.staging(), *job.pack, session_, std::move(progress),
                                          &transfers.running[worker])
                    : FileDownload::fetch(url, home_.staged(*job.sha256), *job.sha256, job.deflate, session_,
                                          std::move(progress), limits, &transfers.running[worker]);
            co_await fetching;
        } catch (...) {
            // After a pause, a cancelled transfer is no failure. A patch or a pack that didn't arrive
            // whole (missing or damaged on the server, cut off) costs the objects it stands for.
            if (!transfers.ended() && job.kind != DownloadPlan::Job::Kind::object) {
                ActivityLog::write(
                    std::string(job.kind == DownloadPlan::Job::Kind::pack ? "the pack " : "the patch ") +
                    *job.sha256 + " didn't arrive whole (" + describe(std::current_exception()) +
                    "); what it holds comes object by object");
                transfers.refusedPatches.insert(*job.sha256);
            } else if (!transfers.ended()) {
                transfers.failure = std::current_exception();
                // No new start; every other transfer is asked to stop, and its worker ends.
                transfers.cancelRunning(session_, worker);
            }
        }
        transfers.running[worker] = 0;
    }
}
