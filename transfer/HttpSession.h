#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QObject>
#include <qcoro/qcorotask.h>

#include "manifest/Protocol.h"

class TransferThread;

// A failure of the request itself (no connection, time-out, cancellation), described in words.
class TransportError : public std::runtime_error {
public:
    explicit TransportError(const std::string& description, bool cancelled = false)
        : std::runtime_error(description), cancelled(cancelled) {}
    bool cancelled;
};

struct HttpResponse {
    bool isHttp = true;
    long status = 0;
    QByteArray body;
};

// The per-request delegate of a streaming GET. Its calls arrive one at a time and in this order:
// responseReceived once (unless the request failed before any response), on the session's
// transfer thread; dataReceived for every block of the body and completed exactly once, on one of
// the session's delegate workers.
class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    // Allow the transfer (true) or cancel it (false).
    virtual bool responseReceived(bool isHttp, long status) = 0;
    // Keep going (true) or cancel the transfer (false).
    virtual bool dataReceived(const char* data, std::size_t size) = 0;
    // A null error when the body arrived whole; the transport error otherwise.
    virtual void completed(std::exception_ptr error) = 0;
};

// One HTTP client session: a libcurl multi handle driven by one transfer thread, with worker
// threads for the streaming delegates' calls. Responses are never
// taken from a cache, a request fails after a stall of the time-out without data, at most
// connectionsPerHost connections per host are open, redirects are followed (http and https only).
class HttpSession : public QObject {
public:
    struct Options {
        std::chrono::milliseconds stallTimeout{30000};
        long connectionsPerHost = Protocol::transferWidth;
        // Threads for the delegates' calls. Two: a streaming download inflates, hashes and writes
        // in those calls, which on the transfer thread held a whole-build download to one core.
        int delegateWorkers = 2;
    };
    using TaskId = std::uint64_t;

    explicit HttpSession(Options options);
    HttpSession() : HttpSession(Options{}) {}
    ~HttpSession() override;

    // GET the whole body; call and await on the interface thread. A body longer than `limit`
    // bytes fails the request. Throws TransportError.
    QCoro::Task<HttpResponse> get(std::string url, std::int64_t limit);

    // Start a streaming GET whose callbacks go to `delegate` on the transfer thread.
    TaskId stream(std::string url, std::shared_ptr<StreamDelegate> delegate);
    // Cancel a running streaming GET; its delegate completes with a cancellation error.
    void cancel(TaskId task);
    // Limits every transfer of the session together to this many bytes a second, from now on and
    // for those already running; 0 lifts the limit.
    void setRateLimit(std::int64_t bytesPerSecond);

private:
    std::unique_ptr<TransferThread> thread_;
    TaskId nextTask_ = 1;
};
