#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

// A real HTTP server on loopback for tests: serves fixed bodies per path, with per-path faults,
// and logs every request with its arrival time and the number of requests in flight.
class TestServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0}; // before the answer starts
        // Optional: write the body in pieces with this pause between them.
        std::size_t trickleBlock = 0;
        std::chrono::milliseconds tricklePause{0};
        std::string redirectTo;      // answers 302 with this Location when set
        std::string contentEncoding; // sent as Content-Encoding when set; the body is sent as given
        bool held = false;           // the answer waits until release() names the path
    };
    struct Request {
        std::string path;
        std::chrono::steady_clock::time_point at;
        int inFlight;               // including this one
        std::string acceptEncoding; // the request's Accept-Encoding header, empty when absent
    };

    TestServer();
    ~TestServer();

    void set(const std::string& path, Reply reply);
    void remove(const std::string& path);
    std::string baseURL() const; // "http://127.0.0.1:PORT/"
    int port() const { return port_; }

    std::vector<Request> requests() const;
    std::vector<std::string> paths() const;
    int maxInFlight() const { return maxInFlight_; }
    void clearLog();
    // Lets the held answer of `path` go (once per request of it, in any order).
    void release(const std::string& path);
    // Waits until `count` requests have arrived since the log was cleared; false after 10 s.
    bool waitForRequests(std::size_t count);

    // Stops listening, as a server that went down: connections to its port are refused (held
    // answers are let go) until resume() listens on the same port again.
    void stop();
    void resume();

private:
    void listen(int port);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<Request> log_;
    std::condition_variable changed_; // a request arrived or a held answer was released
    std::map<std::string, int> released_;
    bool stopping_ = false; // held answers are being let go by stop()
    std::atomic<int> inFlight_{0};
    std::atomic<int> maxInFlight_{0};
};
