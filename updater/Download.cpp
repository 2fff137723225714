#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "manifest/Protocol.h"
#include "manifest/ServerLayout.h"
#include "manifest/UpdatePlan.h"
#include "transfer/FileDownload.h"
#include "transfer/Meter.h"
#include "updater/ProgressPoller.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

namespace {
// At most this many objects in flight, the same width as the session's connections per host.
constexpr std::size_t transferWidth = Protocol::transferWidth;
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

QCoro::Task<> Updater::download(const DownloadPlan& plan) {
    auto meter = std::make_shared<Meter>(plan.total);
    Transfers transfers(plan, meter);
    transfers_ = &transfers;
    std::vector<QCoro::Task<>> workers;
    for (std::size_t worker = 0; worker < transferWidth; ++worker)
        workers.push_back(transferWorker(transfers, worker));

    std::optional<ProgressPoller> poller(std::in_place, pause_, [this, meter] {
        const auto [done, speed] = meter->read();
        become(Transition::downloadProgress(state_, done, meter->total(), speed));
    });

    // Every worker ends, a failed download's cancelled transfers included, before this one does.
    for (QCoro::Task<>& worker : workers)
        co_await worker;
    transfers_ = nullptr;
    poller.reset();
    if (transfers.failure)
        std::rethrow_exception(transfers.failure);
}

void Updater::pauseDownload() {
    if (!transfers_ || transfers_->failure)
        return;
    pauseAsked_ = true;
    // Ends the download as a failure would: no job starts, the running ones are cancelled (their
    // partial files go; what arrived whole stays in staging), and every worker is awaited.
    transfers_->failure = std::make_exception_ptr(TransportError("The download was paused.", true));
    for (HttpSession::TaskId& running : transfers_->running)
        if (running)
            session_.cancel(running);
}

void Updater::setSpeedLimit(std::int64_t bytesPerSecond) {
    speedLimit_ = std::max<std::int64_t>(bytesPerSecond, 0);
    // The speed shown counts whole megabytes, rounded down: paced exactly at the limit, it would
    // read one less about half the time. Two percent over keeps it on the figure chosen, and every
    // ten seconds well within a tenth of it.
    session_.setRateLimit(speedLimit_ + speedLimit_ / 50);
}

QCoro::Task<> Updater::transferWorker(Transfers& transfers, std::size_t worker) {
    while (!transfers.failure && transfers.next < transfers.plan.jobs.size()) {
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
