#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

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
        std::lock_guard guard(tally_.lock);
        tally_.threads.insert(std::this_thread::get_id());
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

TEST_F(HttpSessionTest, ConcurrentStreamsSpreadOverTransferThreads) {
    HttpSession session;
    streamAll(session, 4);
    EXPECT_EQ(tally.succeeded, 4);
    // Each thread inflates, hashes and writes its own transfers: two cores at work, not one.
    EXPECT_EQ(tally.threads.size(), 2u);
    EXPECT_EQ(tally.threads.count(std::this_thread::get_id()), 0u);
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
