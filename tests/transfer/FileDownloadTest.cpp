#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <QTimer>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include "QtApp.h"
#include "TempDir.h"
#include "TestServer.h"
#include "manifest/LauncherError.h"
#include "manifest/Sha256.h"
#include "transfer/FileDownload.h"
#include "transfer/Meter.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string damaged = "A downloaded file came out damaged. Try again.";
const std::string oldContent = "the object as an earlier run left it";

std::string deflateRaw(const std::string& content) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(content.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = uInt(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Compressible text, a few hundred times the inflater's buffer when large.
std::string text(std::size_t size) {
    std::string out;
    for (int line = 0; out.size() < size; ++line)
        out += "Line " + std::to_string(line) + " of the Vale of Corrim, where the rivers run north.\n";
    out.resize(size);
    return out;
}

// Incompressible bytes.
std::string noise(std::size_t size, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = char(random());
    return out;
}

std::string upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Runs a transfer to its end; the error it ended with, if any. (QCoro::waitFor would wait forever
// for a task that throws.)
std::exception_ptr outcome(QCoro::Task<> transfer) {
    struct Ended {
        std::exception_ptr error;
    };
    return runTask([](QCoro::Task<> transfer) -> QCoro::Task<Ended> {
               try {
                   co_await std::move(transfer);
               } catch (...) {
                   co_return Ended{std::current_exception()};
               }
               co_return Ended{};
           }(std::move(transfer)))
        .error;
}

std::string described(const std::exception_ptr& error) {
    return error ? describe(error) : "";
}

// The server's path for an object, the way the update server names it.
std::string objectPath(const std::string& sha256, bool deflate) {
    return "/mac/files/" + sha256 + (deflate ? ".z" : "");
}

class FileDownloadTest : public testing::Test {
protected:
    void SetUp() override { ensureQtApp(); }

    // Fetches `path` from the test server into `to`; "" on success, the error's description otherwise.
    std::string fetch(const std::string& path, const std::string& sha256, bool deflate,
                      FileDownload::Limits limits = {}) {
        return fetchURL(server.baseURL() + path.substr(1), sha256, deflate, limits);
    }
    std::string fetchURL(const std::string& url, const std::string& sha256, bool deflate,
                         FileDownload::Limits limits = {}) {
        return described(outcome(FileDownload::fetch(url, to, sha256, deflate, session, recorder(), limits)));
    }
    // Records every progress report; the first one also links a second name to the ".part" file,
    // so that what was written survives the removal of the ".part" after a failure.
    std::function<void(std::int64_t)> recorder() {
        return [this](std::int64_t bytes) {
            if (blocks.empty())
                ::link(partial().c_str(), spy().c_str());
            blocks.push_back(bytes);
        };
    }
    std::int64_t reported() const { return std::accumulate(blocks.begin(), blocks.end(), std::int64_t(0)); }
    fs::path partial() const { return to.string() + ".part"; }
    fs::path spy() const { return dir / "written"; }
    std::int64_t written() const { return fs::exists(spy()) ? std::int64_t(fs::file_size(spy())) : 0; }

    // After a failure: the earlier object is still at `to`, and no ".part" is left.
    void expectNothingNew() {
        EXPECT_EQ(readFile(to), oldContent);
        EXPECT_FALSE(fs::exists(partial()));
    }

    TestServer server;
    TempDir dir;
    HttpSession session;
    fs::path to = dir / "object";
    std::vector<std::int64_t> blocks; // appended on the transfer thread, read after the fetch
};

TEST_F(FileDownloadTest, VerifiedContentReplacesStaleFiles) {
    const std::string prose = text(3'000'000);
    const std::string random = noise(300'000);
    const std::string small = text(200'000);
    struct Case {
        const char* name;
        std::string content;
        bool deflate;
        std::size_t trickle; // 0: the body in one piece
        bool exactLimits;    // packed and size equal to the object's own
    };
    const std::vector<Case> cases = {
        {"plain", prose, false, 0, false},
        {"compressed", prose, true, 0, false},
        {"compressed, incompressible", random, true, 0, false},
        {"compressed, in tiny blocks", small, true, 997, false},
        {"plain, limits met exactly", random, false, 0, true},
        {"compressed, limits met exactly", prose, true, 0, true},
        {"empty", "", false, 0, false},
        {"empty, compressed", "", true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        blocks.clear();
        const std::string sha = Sha256::hex(c.content);
        const std::string body = c.deflate ? deflateRaw(c.content) : c.content;
        server.set(objectPath(sha, c.deflate),
                   {.body = body, .trickleBlock = c.trickle, .tricklePause = 1ms});
        // A longer ".part" from an interrupted run, and a stale object where the new one goes.
        writeFile(partial(), noise(4'000'000, 1));
        writeFile(to, oldContent);
        FileDownload::Limits limits;
        if (c.exactLimits)
            limits = {std::int64_t(body.size()), std::int64_t(c.content.size())};

        EXPECT_EQ(fetch(objectPath(sha, c.deflate), sha, c.deflate, limits), "");
        EXPECT_TRUE(readFile(to) == c.content);
        EXPECT_FALSE(fs::exists(partial()));
        // The reports add up to the bytes on the wire: compressed ones for a compressed object.
        EXPECT_EQ(reported(), std::int64_t(body.size()));
        for (std::int64_t block : blocks)
            EXPECT_GT(block, 0);
        fs::remove(spy());
    }
}

TEST_F(FileDownloadTest, FailuresLeaveNothingNew) {
    const std::string content = text(400'000);
    const std::string sha = Sha256::hex(content);
    const std::string packed = deflateRaw(content);
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool deflate;
        std::string expected; // digest
        FileDownload::Limits limits;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"206", 206, packed, true, sha, {}, "The update server answered 206 for " + sha + ".z."},
        {"304", 304, "", false, sha, {}, "The update server answered 304 for " + sha + "."},
        {"201", 201, content, false, sha, {}, "The update server answered 201 for " + sha + "."},
        {"204", 204, "", true, sha, {}, "The update server answered 204 for " + sha + ".z."},
        {"404", 404, "not here", true, sha, {}, "The update server answered 404 for " + sha + ".z."},
        {"500", 500, "oops", false, sha, {}, "The update server answered 500 for " + sha + "."},
        {"wrong digest", 200, content, false, Sha256::hex("other"), {}, damaged},
        {"wrong digest, compressed", 200, packed, true, Sha256::hex("other"), {}, damaged},
        {"upper-case digest", 200, content, false, upper(sha), {}, damaged},
        {"upper-case digest, compressed", 200, packed, true, upper(sha), {}, damaged},
        {"empty body, other digest", 200, "", false, sha, {}, damaged},
        {"empty body, compressed", 200, "", true, Sha256::hex(""), {}, damaged},
        {"compressed, cut short", 200, packed.substr(0, packed.size() / 2), true, sha, {}, damaged},
        {"compressed, last byte missing", 200, packed.substr(0, packed.size() - 1), true, sha, {}, damaged},
        {"compressed, bytes after the end", 200, packed + "x", true, sha, {}, damaged},
        {"not DEFLATE at all", 200, std::string(64, '\xff'), true, sha, {}, "invalid block type"},
        {"one byte over packed", 200, packed, true, sha, {std::int64_t(packed.size()) - 1, -1}, damaged},
        {"one byte over size", 200, packed, true, sha, {-1, std::int64_t(content.size()) - 1}, damaged},
        {"plain, one byte over size",
         200,
         content,
         false,
         sha,
         {-1, std::int64_t(content.size()) - 1},
         damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        blocks.clear();
        writeFile(to, oldContent);
        server.set(objectPath(sha, c.deflate), {.status = c.status, .body = c.body});
        EXPECT_EQ(fetch(objectPath(sha, c.deflate), c.expected, c.deflate, c.limits), c.message);
        expectNothingNew();
        if (c.status != 200) {
            EXPECT_TRUE(blocks.empty());
        }
        fs::remove(spy());
    }
}

TEST_F(FileDownloadTest, NothingReachesFileOrProgressAfterAFailure) {
    const std::string content = text(600'000);
    const std::string packed = deflateRaw(content);
    const std::string bomb = deflateRaw(std::string(64 << 20, '\0'));
    struct Case {
        const char* name;
        std::string body;
        bool deflate;
        FileDownload::Limits limits;
        std::int64_t writtenAtMost; // content bytes that may reach the file
    };
    const std::vector<Case> cases = {
        {"endless body", noise(4 << 20), false, {100'000, 100'000}, 100'000},
        {"decompression bomb", bomb, true, {std::int64_t(bomb.size()), 1 << 20}, 1 << 20},
        {"garbage after the compressed stream",
         packed + noise(1 << 20),
         true,
         {},
         std::int64_t(content.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        blocks.clear();
        writeFile(to, oldContent);
        const std::string sha = Sha256::hex(c.body);
        server.set(objectPath(sha, c.deflate),
                   {.body = c.body, .trickleBlock = 4096, .tricklePause = std::chrono::milliseconds(1)});
        EXPECT_EQ(fetch(objectPath(sha, c.deflate), sha, c.deflate, c.limits), damaged);
        expectNothingNew();
        // The block that failed and every later one are neither reported nor written.
        EXPECT_LT(reported(), std::int64_t(c.body.size()) / 2);
        EXPECT_LE(written(), c.writtenAtMost);
        if (!c.deflate) {
            EXPECT_EQ(written(), reported());
        }
        fs::remove(spy());
    }
}

TEST_F(FileDownloadTest, FollowsRedirectsAndNamesTheRequestedObject) {
    const std::string content = text(100'000);
    const std::string sha = Sha256::hex(content);
    server.set("/mirror/" + sha + ".z", {.body = deflateRaw(content)});
    server.set("/moved/" + sha, {.status = 206, .body = content});
    server.set(objectPath(sha, true), {.redirectTo = "/hop/" + sha + ".z"});
    server.set("/hop/" + sha + ".z", {.redirectTo = "/mirror/" + sha + ".z"});
    server.set(objectPath(sha, false), {.redirectTo = "/moved/" + sha});

    EXPECT_EQ(fetch(objectPath(sha, true), sha, true), "");
    EXPECT_TRUE(readFile(to) == content);

    writeFile(to, oldContent);
    EXPECT_EQ(fetch(objectPath(sha, false) + "?attempt=2", sha, false),
              "The update server answered 206 for " + sha + ".");
    expectNothingNew();
}

TEST_F(FileDownloadTest, MissingDirectoryFailsBeforeAnyRequest) {
    to = dir / "absent" / "object";
    server.set("/object", {.body = "content"});
    EXPECT_EQ(fetch("/object", Sha256::hex("content"), false), std::strerror(ENOENT));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FileDownloadTest, TransportErrorRemovesThePartialFile) {
    writeFile(to, oldContent);
    // Port 1 on loopback: nobody listens there.
    EXPECT_NE(fetchURL("http://127.0.0.1:1/mac/files/x", Sha256::hex("x"), false), "");
    expectNothingNew();
}

TEST_F(FileDownloadTest, CancelThroughTheTaskId) {
    writeFile(to, oldContent);
    const std::string content = noise(1 << 20);
    const std::string sha = Sha256::hex(content);
    server.set(objectPath(sha, false), {.body = content, .trickleBlock = 8192, .tricklePause = 20ms});

    HttpSession::TaskId id = 0;
    auto task = FileDownload::fetch(server.baseURL() + objectPath(sha, false).substr(1), to, sha, false,
                                    session, recorder(), {}, &id);
    ASSERT_NE(id, 0u);
    // Cancelled once the first block has been written (its spy link appears), however loaded the
    // machine is; the file system is the one thing both threads may look at.
    std::optional<std::chrono::steady_clock::time_point> cancelled;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!cancelled && fs::exists(spy())) {
            cancelled = std::chrono::steady_clock::now();
            session.cancel(id);
        }
    });
    poll.start(10ms);
    const std::exception_ptr error = outcome(std::move(task));
    poll.stop();
    ASSERT_TRUE(error) << "the cancelled transfer succeeded";
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& e) {
        EXPECT_TRUE(e.cancelled);
    } catch (...) {
        FAIL() << "not cancelled: " << described(error);
    }
    // The whole body would take about 2.5 s; the cancel ends it at once.
    ASSERT_TRUE(cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - *cancelled, 1000ms);
    EXPECT_GT(reported(), 0);
    EXPECT_LT(reported(), std::int64_t(content.size()));
    expectNothingNew();
}

TEST_F(FileDownloadTest, ParallelTransfersAddUpInOneMeter) {
    struct Object {
        std::string content;
        bool deflate;
        std::string body;
    };
    std::vector<Object> objects = {{text(2'000'000), true, ""},
                                   {noise(700'000, 3), false, ""},
                                   {text(50'000), true, ""},
                                   {noise(1'500'000, 4), false, ""}};
    std::int64_t wire = 0;
    for (Object& object : objects) {
        object.body = object.deflate ? deflateRaw(object.content) : object.content;
        wire += std::int64_t(object.body.size());
    }
    Meter meter(wire);
    std::vector<QCoro::Task<>> tasks;
    for (const Object& object : objects) {
        const std::string sha = Sha256::hex(object.content);
        server.set(objectPath(sha, object.deflate),
                   {.body = object.body, .trickleBlock = 16384, .tricklePause = 1ms});
        tasks.push_back(FileDownload::fetch(server.baseURL() + objectPath(sha, object.deflate).substr(1),
                                            dir / sha, sha, object.deflate, session,
                                            [&meter](std::int64_t bytes) { meter.add(bytes); }));
    }
    for (auto& task : tasks)
        EXPECT_EQ(described(outcome(std::move(task))), "");
    for (const Object& object : objects)
        EXPECT_TRUE(readFile(dir / Sha256::hex(object.content)) == object.content);
    EXPECT_EQ(meter.read().done, wire);
}

// A write that fails must fail the transfer with the system's description, never end as verified.
class FailingWrite : public FileDownloadTest {
protected:
    void expectWriteFailure(int code) {
        for (const bool deflate : {false, true}) {
            SCOPED_TRACE(deflate ? "compressed" : "plain");
            const std::string content = deflate ? text(1 << 20) : noise(1 << 20);
            const std::string sha = Sha256::hex(content);
            server.set(objectPath(sha, deflate), {.body = deflate ? deflateRaw(content) : content});
            EXPECT_EQ(fetch(objectPath(sha, deflate), sha, deflate), std::strerror(code));
            EXPECT_FALSE(fs::exists(to));
            EXPECT_FALSE(fs::exists(partial()));
        }
    }
};

TEST_F(FailingWrite, FullDisk) {
    const fs::path small = dir / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    to = small / "object";
    expectWriteFailure(ENOSPC);
    ::umount2(small.c_str(), MNT_DETACH);
}

TEST_F(FailingWrite, FileSizeLimit) {
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 200'000;
    // Without SIGXFSZ ignored, crossing the limit would end the process instead of failing the write.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    const bool limited = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    if (limited) {
        expectWriteFailure(EFBIG);
        ::setrlimit(RLIMIT_FSIZE, &old);
    }
    ::signal(SIGXFSZ, oldHandler);
    if (!limited)
        GTEST_SKIP() << "cannot limit the file size here";
}

} // namespace
