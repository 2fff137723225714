#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "QtApp.h"
#include "TestServer.h"
#include "transfer/HttpSession.h"

using namespace std::chrono_literals;

namespace {

// Notes the threads its calls arrive on and how many transfers ended well.
struct Tally {
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::atomic<int> ended{0}, succeeded{0};
};

class Recorder : public StreamDelegate {
public:
    explicit Recorder(Tally& tally) : tally_(tally) {}
    bool responseReceived(bool, long status) override { return status == 200; }
    bool dataReceived(const char*, std::size_t) override {
        {
            std::lock_guard guard(tally_.lock);
            tally_.threads.insert(std::this_thread::get_id());
        }
        // Work that takes a while, as inflating and hashing do: one worker can't keep up alone.
        std::this_thread::sleep_for(3ms);
        return true;
    }
    void completed(std::exception_ptr error) override {
        if (!error)
            ++tally_.succeeded;
        ++tally_.ended;
    }

private:
    Tally& tally_;
};

void waitFor(const std::atomic<int>& count, int target) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (count < target && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
}

class HttpSessionTest : public testing::Test {
protected:
    void SetUp() override {
        ensureQtApp();
        server.set("/slow",
                   {.body = std::string(200'000, 's'), .trickleBlock = 20'000, .tricklePause = 10ms});
    }
    // Starts `count` streaming GETs at once and waits for their ends.
    void streamAll(HttpSession& session, int count) {
        for (int i = 0; i < count; ++i)
            session.stream(server.baseURL() + "slow", std::make_shared<Recorder>(tally));
        waitFor(tally.ended, count);
    }
    TestServer server;
    Tally tally;
};

} // namespace

TEST_F(HttpSessionTest, ConcurrentStreamsSpreadOverTheDelegateWorkers) {
    HttpSession session;
    streamAll(session, 4);
    EXPECT_EQ(tally.succeeded, 4);
    // Each worker inflates, hashes and writes its own transfers: two cores at work, not one.
    EXPECT_EQ(tally.threads.size(), 2u);
    EXPECT_EQ(tally.threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(HttpSessionTest, ASlowDelegateHoldsItsTransferBackWithoutLosingOrReorderingBytes) {
    // A body far beyond the worker's backlog, taken slowly: the transfer pauses and goes on.
    std::string body(6 << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = char(i * 7 + i / 4093);
    server.set("/big", {.body = body});
    struct Slow : StreamDelegate {
        std::string received;
        std::atomic<bool> done{false};
        bool ok = false;
        bool responseReceived(bool, long status) override { return status == 200; }
        bool dataReceived(const char* data, std::size_t size) override {
            received.append(data, size);
            std::this_thread::sleep_for(2ms);
            return true;
        }
        void completed(std::exception_ptr error) override {
            ok = !error;
            done = true;
        }
    };
    auto slow = std::make_shared<Slow>();
    HttpSession session;
    session.stream(server.baseURL() + "big", slow);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!slow->done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(slow->done);
    EXPECT_TRUE(slow->ok);
    EXPECT_TRUE(slow->received == body);
}

TEST_F(HttpSessionTest, ADelegateThatRefusesTheBodyEndsItsTransfer) {
    server.set("/endless", {.body = std::string(20 << 20, 'e'), .trickleBlock = 65536, .tricklePause = 1ms});
    struct Refusing : StreamDelegate {
        std::atomic<int> blocks{0};
        std::atomic<bool> done{false};
        std::exception_ptr error;
        bool responseReceived(bool, long) override { return true; }
        bool dataReceived(const char*, std::size_t) override { return ++blocks < 3; }
        void completed(std::exception_ptr e) override {
            error = e;
            done = true;
        }
    };
    auto refusing = std::make_shared<Refusing>();
    HttpSession session;
    const auto started = std::chrono::steady_clock::now();
    session.stream(server.baseURL() + "endless", refusing);
    while (!refusing->done && std::chrono::steady_clock::now() - started < 20s)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(refusing->done);
    EXPECT_TRUE(refusing->error);
    // No block reaches a delegate once it has refused one, and the transfer stops long before
    // the body's end (20 MB at 64 KiB a millisecond or slower).
    EXPECT_EQ(refusing->blocks, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(HttpSessionTest, ConnectionsPerHostBoundAllThreadsTogether) {
    for (const long connections : {1L, 3L, 4L}) {
        SCOPED_TRACE(connections);
        server.clearLog();
        tally.ended = tally.succeeded = 0;
        HttpSession session({.connectionsPerHost = connections});
        streamAll(session, 8);
        EXPECT_EQ(tally.succeeded, 8);
        EXPECT_EQ(server.maxInFlight(), connections);
    }
}

TEST_F(HttpSessionTest, WholeBodiesMayArriveCompressedButObjectsArriveAsStored) {
    std::string manifest;
    for (int i = 0; i < 5000; ++i)
        manifest += "{\"path\":\"Contents/Resources/f" + std::to_string(i) +
                    "\",\"size\":" + std::to_string(i) + "},";
    const std::string packed = gzipped(manifest);
    ASSERT_LT(packed.size() * 4, manifest.size());
    server.set("/latest.json", {.body = packed, .contentEncoding = "gzip"});
    // Decoded, 8 MB of zeros is far beyond the limit; compressed, it is 8 KB.
    server.set("/bomb", {.body = gzipped(std::string(8 << 20, '\0')), .contentEncoding = "gzip"});
    server.set("/object.z", {.body = packed, .contentEncoding = "gzip"});

    HttpSession session;
    const HttpResponse response = runTask(session.get(server.baseURL() + "latest.json", 1 << 20));
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.toStdString() == manifest);
    EXPECT_NE(server.requests().at(0).acceptEncoding.find("gzip"), std::string::npos);
    try {
        runTask(session.get(server.baseURL() + "bomb", 1 << 20));
        ADD_FAILURE() << "an oversized decoded body was taken";
    } catch (const TransportError& e) {
        EXPECT_STREQ(e.what(), "The update server sent more data than expected.");
    }

    struct Keeper : StreamDelegate {
        std::string received;
        std::atomic<bool> done{false};
        bool responseReceived(bool, long status) override { return status == 200; }
        bool dataReceived(const char* data, std::size_t size) override {
            received.append(data, size);
            return true;
        }
        void completed(std::exception_ptr) override { done = true; }
    };
    auto keeper = std::make_shared<Keeper>();
    session.stream(server.baseURL() + "object.z", keeper);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!keeper->done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(keeper->done);
    EXPECT_TRUE(keeper->received == packed);
    EXPECT_EQ(server.requests().back().acceptEncoding, "");
}
