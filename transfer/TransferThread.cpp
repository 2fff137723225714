#include "transfer/TransferThread.h"

#include <algorithm>
#include <cstring>

#include <strings.h>

#include <QCoreApplication>
#include <curl/curl.h>

#include "transfer/RequestLog.h"
#include "transfer/ThreadHandoff.h"

namespace {

std::string describeCurl(const Transfer& transfer, CURLcode code) {
    std::string text = transfer.error[0] ? transfer.error : curl_easy_strerror(code);
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

// A transfer whose delegate calls hold this much not yet taken waits until they have taken some:
// the bytes waiting in memory stay bounded when inflating and hashing are slower than the network.
constexpr std::size_t workerBacklog = 128 * 1024;
// The largest block libcurl hands over (its buffer size).
constexpr std::size_t largestBlock = 64 * 1024;
// Room for a whole block behind any backlog that lets a block in.
constexpr std::size_t ringSize = workerBacklog + largestBlock;

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

} // namespace

TransferThread::TransferThread(HttpSession::Options options) : options_(options) {
    static CurlGlobal global;
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, options_.connectionsPerHost);
    inbox_ = new QObject;
    inbox_->moveToThread(this);
    workers_ = std::make_unique<DelegateWorkers>(options_.delegateWorkers);
    start();
}

TransferThread::~TransferThread() {
    stopping_ = true;
    curl_multi_wakeup(multi_);
    wait();
    ThreadHandoff::received(this); // run() has ended
    // Their last calls may still post to the inbox.
    workers_.reset();
    delete inbox_;
    curl_multi_cleanup(multi_);
}

void TransferThread::post(std::function<void()> work) {
    ThreadHandoff::send(inbox_, [&] {
        QMetaObject::invokeMethod(
            inbox_,
            [inbox = inbox_, work = std::move(work)] {
                ThreadHandoff::received(inbox);
                work();
            },
            Qt::QueuedConnection);
    });
    curl_multi_wakeup(multi_);
}

void TransferThread::add(std::shared_ptr<Transfer> transfer) {
    CURL* easy = curl_easy_init();
    transfer->easy = easy;
    transfer->owner = this;
    curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TransferThread::onData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    if (transfer->delegate) {
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TransferThread::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
        transfer->flow = std::make_shared<TransferFlow>();
        // Left uninitialised: only what a block wrote is ever read.
        transfer->flow->ring.reset(new char[ringSize]);
        transfer->strand = std::make_shared<DelegateWorkers::Strand>();
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // 20 redirects: the common value for web browsers.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
    const long stallSeconds = std::max<long>(1, long(options_.stallTimeout.count() / 1000));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(options_.stallTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (transfer->delegate) {
        // Objects arrive exactly as stored on the server: no Accept-Encoding, no decoding, so that
        // progress counts the bytes the manifest announces.
        curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    } else {
        // Whole bodies (the manifest and its signature) may come compressed, as every encoding
        // libcurl decodes is offered; the size limit applies to the decoded body, so a small
        // compressed answer can't grow past it.
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    }
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, long(largestBlock));
    const auto id = transfer->id;
    transfers_.emplace(id, std::move(transfer));
    curl_multi_add_handle(multi_, easy);
}

void TransferThread::cancel(HttpSession::TaskId id) {
    auto it = transfers_.find(id);
    if (it == transfers_.end())
        return;
    it->second->refused = true;
    finish(it->second.get(), CURLE_ABORTED_BY_CALLBACK);
}

void TransferThread::resume(HttpSession::TaskId id) {
    auto it = transfers_.find(id);
    if (it != transfers_.end())
        curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
}

void TransferThread::setRateLimit(std::int64_t bytesPerSecond) {
    rate_.set(bytesPerSecond, RateLimit::Clock::now());
}

bool TransferThread::admit(Transfer* t, std::size_t bytes) {
    if (rate_.take(bytes, RateLimit::Clock::now()))
        return true;
    if (!t->heldForRate) {
        t->heldForRate = true;
        held_.push_back(t->id);
    }
    return false;
}

long TransferThread::releaseHeld() {
    // Each held transfer is let go once at most a round: one that the limit stops again goes to the
    // back of the line, and the next round waits for the budget.
    for (std::size_t round = held_.size(); round > 0 && !held_.empty(); --round) {
        if (rate_.wait(RateLimit::Clock::now()) > RateLimit::Clock::duration::zero())
            break;
        const HttpSession::TaskId id = held_.front();
        held_.pop_front();
        auto it = transfers_.find(id);
        if (it == transfers_.end())
            continue;
        it->second->heldForRate = false;
        // libcurl hands the kept block over again from within this call.
        curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
    }
    if (held_.empty())
        return 1000;
    const auto due = std::chrono::ceil<std::chrono::milliseconds>(rate_.wait(RateLimit::Clock::now()));
    return std::clamp<long>(long(due.count()), 1, 1000);
}

void TransferThread::deliverResponse(Transfer* t) {
    t->responseDelivered = true;
    if (!t->delegate)
        return;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (!t->delegate->responseReceived(true, status))
        t->refused = true;
}

// The response is told to the delegate as soon as its headers are complete, so that a refused
// answer is cancelled before its body; the headers of a redirect that is followed are skipped.
std::size_t TransferThread::onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto* t = static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        t->sawLocation = false;
    } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
        t->sawLocation = true;
    } else if ((line == "\r\n" || line == "\n") && !t->responseDelivered) {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        const bool followed = status >= 300 && status < 400 && t->sawLocation;
        if (status >= 200 && !followed) {
            deliverResponse(t);
            if (t->refused)
                return 0;
        }
    }
    return bytes;
}

// The block goes to the transfer's strand of the delegate workers through the transfer's ring.
// While the strand holds a backlog, the transfer pauses (libcurl keeps the block and hands it over
// again on resuming), and the worker that catches up resumes it. Either side may see the other's
// step first; the flag changes hands once.
std::size_t TransferThread::handOver(Transfer* t, const char* data, std::size_t bytes) {
    TransferFlow& flow = *t->flow;
    if (flow.refused) {
        t->refused = true;
        return 0;
    }
    if (flow.queued >= workerBacklog) {
        flow.paused = true;
        if (!(flow.queued < workerBacklog && flow.paused.exchange(false)))
            return CURL_WRITEFUNC_PAUSE;
    }
    if (!admit(t, bytes))
        return CURL_WRITEFUNC_PAUSE;
    flow.queued += bytes;
    if (bytes > largestBlock) {
        // Larger than the ring has room for behind a full backlog: a copy of its own.
        auto block = std::make_shared<std::string>(data, bytes);
        deliver(t, block->data(), bytes, block);
        return bytes;
    }
    // Fewer than the backlog are waiting, so the ring has room for a whole block after them; a
    // block that meets the ring's end goes as two.
    char* const ring = flow.ring.get();
    const std::size_t first = std::min(bytes, ringSize - flow.written);
    std::memcpy(ring + flow.written, data, first);
    std::memcpy(ring, data + first, bytes - first);
    deliver(t, ring + flow.written, first, nullptr);
    if (bytes > first)
        deliver(t, ring, bytes - first, nullptr);
    flow.written = (flow.written + bytes) % ringSize;
    return bytes;
}

void TransferThread::deliver(Transfer* t, const char* data, std::size_t bytes,
                             std::shared_ptr<std::string> own) {
    workers_->post(t->strand, [this, id = t->id, delegate = t->delegate, flow = t->flow, data, bytes,
                               own = std::move(own)] {
        if (!flow->refused && !delegate->dataReceived(data, bytes)) {
            flow->refused = true;
            post([this, id] { cancel(id); });
        }
        // Taken: the ring's bytes may be written again from here on.
        const std::size_t left = flow->queued.fetch_sub(bytes) - bytes;
        if (left < workerBacklog && flow->paused.exchange(false))
            post([this, id] { resume(id); });
    });
}

std::size_t TransferThread::onData(char* data, std::size_t size, std::size_t count, void* context) {
    auto* t = static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    if (!t->responseDelivered)
        deliverResponse(t);
    if (t->refused)
        return 0;
    if (t->delegate)
        return t->owner->handOver(t, data, bytes);
    if (t->limit >= 0 && std::int64_t(t->body.size()) + std::int64_t(bytes) > t->limit) {
        t->overLimit = true;
        return 0;
    }
    if (!t->owner->admit(t, bytes))
        return CURL_WRITEFUNC_PAUSE;
    if (t->body.capacity() == 0) {
        // A body of announced length is received into one buffer rather than a growing one (a
        // compressed one outgrows it and grows as usual).
        curl_off_t announced = -1;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0 && (t->limit < 0 || announced <= t->limit))
            t->body.reserve(qsizetype(announced));
    }
    t->body.append(data, qsizetype(bytes));
    return bytes;
}

void TransferThread::finish(Transfer* t, int code) {
    const auto result = CURLcode(code);
    curl_multi_remove_handle(multi_, t->easy);
    if (result == CURLE_OK && !t->responseDelivered && !t->refused)
        deliverResponse(t);

    std::exception_ptr error;
    if (t->overLimit)
        error = std::make_exception_ptr(TransportError("The update server sent more data than expected."));
    else if (t->refused)
        error = std::make_exception_ptr(TransportError("The request was cancelled.", true));
    else if (result != CURLE_OK)
        error = std::make_exception_ptr(TransportError(describeCurl(*t, result)));
    RequestLog::ended(t->easy, t->url, error);

    if (t->delegate) {
        workers_->post(t->strand, [delegate = t->delegate, error] { delegate->completed(error); });
    } else {
        HttpResponse response;
        if (!error) {
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &response.status);
            response.body = std::move(t->body);
        }
        t->finished(error, std::move(response));
    }
    curl_easy_cleanup(t->easy);
    transfers_.erase(t->id); // last: `t` dies here
}

void TransferThread::run() {
    while (!stopping_) {
        QCoreApplication::sendPostedEvents(inbox_);
        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
            finish(t, message->data.result);
        }
        if (stopping_)
            break;
        curl_multi_poll(multi_, nullptr, 0, int(releaseHeld()), nullptr);
    }
    // Whatever still runs ends as cancelled, so every delegate completes exactly once.
    QCoreApplication::sendPostedEvents(inbox_);
    while (!transfers_.empty()) {
        Transfer* t = transfers_.begin()->second.get();
        t->refused = true;
        finish(t, CURLE_ABORTED_BY_CALLBACK);
    }
    ThreadHandoff::handedOver(this);
}
