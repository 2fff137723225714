#include "transfer/HttpSession.h"

#include <algorithm>
#include <atomic>

#include "transfer/Completion.h"
#include "transfer/TransferThread.h"

// A transfer thread, its share of the connections per host, and the number of requests given to
// it that have not completed. The count is raised here on the interface thread and lowered on the
// transfer thread as a request ends, before its completion is posted, so the next choice already
// sees it. The count outlives the thread, whose ending completes what still runs.
struct HttpSession::Lane {
    long connections = 1;
    std::atomic<int> running{0};
    std::unique_ptr<TransferThread> thread;
};

namespace {

// Lowers its lane's count as the request ends, then hands every call on.
class CountingDelegate : public StreamDelegate {
public:
    CountingDelegate(std::shared_ptr<StreamDelegate> inner, std::atomic<int>& running)
        : inner_(std::move(inner)), running_(running) {}
    bool responseReceived(bool isHttp, long status) override {
        return inner_->responseReceived(isHttp, status);
    }
    bool dataReceived(const char* data, std::size_t size) override {
        return inner_->dataReceived(data, size);
    }
    void completed(std::exception_ptr error) override {
        running_.fetch_sub(1, std::memory_order_release);
        inner_->completed(std::move(error));
    }

private:
    std::shared_ptr<StreamDelegate> inner_;
    std::atomic<int>& running_;
};

} // namespace

HttpSession::HttpSession(Options options) {
    const long connections = std::max<long>(1, options.connectionsPerHost);
    const long count = std::clamp<long>(options.transferThreads, 1, connections);
    for (long i = 0; i < count; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->connections = connections / count + (i < connections % count ? 1 : 0);
        HttpSession::Options own = options;
        own.connectionsPerHost = lane->connections;
        lane->thread = std::make_unique<TransferThread>(own);
        lanes_.push_back(std::move(lane));
    }
}

HttpSession::~HttpSession() = default;

HttpSession::Lane& HttpSession::mostIdle() {
    auto idle = [](const Lane& lane) {
        return lane.connections - lane.running.load(std::memory_order_acquire);
    };
    Lane* best = lanes_.front().get();
    for (const auto& lane : lanes_)
        if (idle(*lane) > idle(*best))
            best = lane.get();
    best->running.fetch_add(1, std::memory_order_relaxed);
    return *best;
}

QCoro::Task<HttpResponse> HttpSession::get(std::string url, std::int64_t limit) {
    Completion<HttpResponse> completion(this);
    Lane& lane = mostIdle();
    auto transfer = std::make_shared<Transfer>();
    transfer->id = nextTask_++;
    transfer->url = std::move(url);
    transfer->limit = limit;
    transfer->finished = [completion, &running = lane.running](std::exception_ptr error,
                                                               HttpResponse response) {
        running.fetch_sub(1, std::memory_order_release);
        if (error)
            completion.fail(std::move(error));
        else
            completion.complete(std::move(response));
    };
    lane.thread->post([thread = lane.thread.get(), transfer] { thread->add(transfer); });
    co_return co_await completion;
}

HttpSession::TaskId HttpSession::stream(std::string url, std::shared_ptr<StreamDelegate> delegate) {
    Lane& lane = mostIdle();
    auto transfer = std::make_shared<Transfer>();
    transfer->id = nextTask_++;
    transfer->url = std::move(url);
    transfer->delegate = std::make_shared<CountingDelegate>(std::move(delegate), lane.running);
    const TaskId id = transfer->id;
    lane.thread->post([thread = lane.thread.get(), transfer] { thread->add(transfer); });
    return id;
}

void HttpSession::cancel(TaskId task) {
    // Only the lane that runs the task knows it; the others pass over the id.
    for (const auto& lane : lanes_)
        lane->thread->post([thread = lane->thread.get(), task] { thread->cancel(task); });
}
