#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QObject>
#include <QThread>

#include "transfer/DelegateWorkers.h"
#include "transfer/HttpSession.h"
#include "transfer/RateLimit.h"

typedef void CURLM;
typedef void CURL;

class TransferThread;

// How far a streaming transfer's delegate calls lag behind the network, shared by the transfer
// thread and the delegate workers: the bytes handed over and not yet taken, whether the transfer
// waits for them to catch up, and whether the delegate refused the body.
struct TransferFlow {
    std::atomic<std::size_t> queued{0};
    std::atomic<bool> paused{false};
    std::atomic<bool> refused{false};
    // The bytes handed over, in one buffer that the transfer reuses from its first block to its
    // last: the transfer thread writes each block after the last, the strand takes them in the
    // same order, and a region is written again only once `queued` says it was taken.
    std::unique_ptr<char[]> ring;
    std::size_t written = 0; // transfer thread only: where the next block goes
};

// One request on the transfer thread: either the whole body is collected, or every block goes to
// a streaming delegate.
struct Transfer {
    HttpSession::TaskId id = 0;
    std::string url;
    std::int64_t limit = -1; // whole-body requests only
    QByteArray body;
    std::shared_ptr<StreamDelegate> delegate;
    std::shared_ptr<TransferFlow> flow;              // streaming requests only
    std::shared_ptr<DelegateWorkers::Strand> strand; // streaming requests only
    TransferThread* owner = nullptr;
    std::function<void(std::exception_ptr, HttpResponse)> finished; // whole-body requests only
    CURL* easy = nullptr;
    bool responseDelivered = false;
    bool sawLocation = false; // in the header block being read
    bool refused = false;
    bool overLimit = false;
    bool heldForRate = false; // paused until the speed limit lets it go on
    char error[256] = {};
};

// The worker thread that owns the libcurl multi handle. Work is handed to it as posted events
// (run on this thread by the loop), followed by a wake-up of curl_multi_poll.
class TransferThread : public QThread {
public:
    explicit TransferThread(HttpSession::Options options);
    ~TransferThread() override;

    // Any thread: run `work` on the transfer thread.
    void post(std::function<void()> work);

    // Transfer thread only.
    void add(std::shared_ptr<Transfer> transfer);
    void cancel(HttpSession::TaskId id);
    // Goes on with a transfer that waited for its delegate calls to catch up.
    void resume(HttpSession::TaskId id);
    // The speed limit of every transfer together, in bytes a second; 0 for none.
    void setRateLimit(std::int64_t bytesPerSecond);

protected:
    void run() override;

private:
    void finish(Transfer* transfer, int result);
    static void deliverResponse(Transfer* transfer);
    std::size_t handOver(Transfer* transfer, const char* data, std::size_t size);
    void deliver(Transfer* transfer, const char* data, std::size_t size, std::shared_ptr<std::string> own);
    static std::size_t onData(char* data, std::size_t size, std::size_t count, void* context);
    // Whether the speed limit lets a block in; if not, the transfer is held until it does.
    bool admit(Transfer* transfer, std::size_t size);
    // Lets held transfers go on, the longest held first, while the limit allows; returns how long
    // the loop may wait for the network before the next is due.
    long releaseHeld();
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context);

    HttpSession::Options options_;
    CURLM* multi_;
    QObject* inbox_; // lives on this thread; receives the posted work
    std::atomic<bool> stopping_{false};
    std::unordered_map<HttpSession::TaskId, std::shared_ptr<Transfer>> transfers_;
    std::unique_ptr<DelegateWorkers> workers_;
    RateLimit rate_;
    std::deque<HttpSession::TaskId> held_; // transfers held for the limit, in the order held
};
