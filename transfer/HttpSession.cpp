#include "transfer/HttpSession.h"

#include "transfer/Completion.h"
#include "transfer/TransferThread.h"

HttpSession::HttpSession(Options options) : thread_(std::make_unique<TransferThread>(options)) {}

HttpSession::~HttpSession() = default;

QCoro::Task<HttpResponse> HttpSession::get(std::string url, std::int64_t limit) {
    Completion<HttpResponse> completion(this);
    auto transfer = std::make_shared<Transfer>();
    transfer->id = nextTask_++;
    transfer->url = std::move(url);
    transfer->limit = limit;
    transfer->finished = [completion](std::exception_ptr error, HttpResponse response) {
        if (error)
            completion.fail(std::move(error));
        else
            completion.complete(std::move(response));
    };
    thread_->post([thread = thread_.get(), transfer] { thread->add(transfer); });
    co_return co_await completion;
}

HttpSession::TaskId HttpSession::stream(std::string url, std::shared_ptr<StreamDelegate> delegate) {
    auto transfer = std::make_shared<Transfer>();
    transfer->id = nextTask_++;
    transfer->url = std::move(url);
    transfer->delegate = std::move(delegate);
    const TaskId id = transfer->id;
    thread_->post([thread = thread_.get(), transfer] { thread->add(transfer); });
    return id;
}

void HttpSession::cancel(TaskId task) {
    thread_->post([thread = thread_.get(), task] { thread->cancel(task); });
}

void HttpSession::setRateLimit(std::int64_t bytesPerSecond) {
    thread_->post([thread = thread_.get(), bytesPerSecond] { thread->setRateLimit(bytesPerSecond); });
}
