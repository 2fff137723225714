#include "TestServer.h"

#include <stdexcept>

#include <httplib.h>

TestServer::TestServer() {
    listen(0);
}

void TestServer::listen(int port) {
    server_ = std::make_unique<httplib::Server>();
    server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        const int now = ++inFlight_;
        int seen = maxInFlight_;
        while (now > seen && !maxInFlight_.compare_exchange_weak(seen, now)) {
        }
        Reply reply;
        bool found = false;
        {
            std::lock_guard lock(mutex_);
            log_.push_back({request.path, std::chrono::steady_clock::now(), now,
                            request.get_header_value("Accept-Encoding")});
            auto it = replies_.find(request.path);
            if (it != replies_.end()) {
                reply = it->second;
                found = true;
            }
        }
        changed_.notify_all();
        if (found && reply.held) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return released_[request.path] > 0; });
            --released_[request.path];
            if (stopping_) {
                // Let go by stop(): the server is going down, and the answer with it.
                --inFlight_;
                response.status = 503;
                return;
            }
        }
        if (!found) {
            --inFlight_;
            response.status = 404;
            response.set_content("not found", "text/plain");
            return;
        }
        if (reply.delay.count() > 0)
            std::this_thread::sleep_for(reply.delay);
        if (!reply.redirectTo.empty()) {
            --inFlight_;
            response.set_redirect(reply.redirectTo);
            return;
        }
        response.status = reply.status;
        if (!reply.contentEncoding.empty())
            response.set_header("Content-Encoding", reply.contentEncoding);
        if (reply.trickleBlock == 0) {
            response.set_content(reply.body, "application/octet-stream");
            --inFlight_;
            return;
        }
        auto body = std::make_shared<std::string>(reply.body);
        response.set_content_provider(
            body->size(), "application/octet-stream",
            [body, reply](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                std::size_t n = std::min(reply.trickleBlock, body->size() - offset);
                std::this_thread::sleep_for(reply.tricklePause);
                return sink.write(body->data() + offset, n);
            },
            [this](bool) { --inFlight_; });
    });
    if (port == 0)
        port_ = server_->bind_to_any_port("127.0.0.1");
    else if (!server_->bind_to_port("127.0.0.1", port))
        throw std::runtime_error("the test server couldn't listen on its port again");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
    stop();
}

void TestServer::resume() {
    if (!server_)
        listen(port_);
}

void TestServer::stop() {
    if (!server_)
        return;
    {
        // Nothing held may keep the server from stopping.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [path, reply] : replies_)
            released_[path] = 1 << 20;
    }
    changed_.notify_all();
    server_->stop();
    thread_.join();
    server_.reset();
    std::lock_guard lock(mutex_);
    released_.clear();
    stopping_ = false;
}

void TestServer::set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

void TestServer::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    replies_.erase(path);
}

std::string TestServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<TestServer::Request> TestServer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<std::string> TestServer::paths() const {
    std::vector<std::string> result;
    for (const auto& r : requests())
        result.push_back(r.path);
    return result;
}

void TestServer::release(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        ++released_[path];
    }
    changed_.notify_all();
}

bool TestServer::waitForRequests(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return log_.size() >= count; });
}

void TestServer::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
    maxInFlight_ = 0;
}
