#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <qcoro/qcorotask.h>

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

// The per-request delegate of a streaming GET. Its calls arrive on the session's transfer thread,
// one at a time and in this order: responseReceived once (unless the request failed before any
// response), dataReceived for every block of the body, completed exactly once.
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

// One HTTP client session: libcurl multi handles, each driven by its own worker thread, a request
// going to the one with the most idle connections. Responses are never taken from a cache, a request
// fails after a stall of the time-out without data, at most connectionsPerHost connections per host
// are open in all, redirects are followed (http and https only).
class HttpSession : public QObject {
public:
    struct Options {
        std::chrono::milliseconds stallTimeout{30000};
        long connectionsPerHost = 4;
        // Two: a streaming transfer inflates, hashes and writes on its thread, so one thread held
        // a whole-build download to one core.
        int transferThreads = 2;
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

private:
    struct Lane;
    // The lane with the most idle connections; counts the request about to start there.
    Lane& mostIdle();

    std::vector<std::unique_ptr<Lane>> lanes_;
    TaskId nextTask_ = 1;
};
