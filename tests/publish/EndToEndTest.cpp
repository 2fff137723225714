// A release made by zirn-publish, served by nginx, installed and then updated by the launcher.
#include <fstream>
#include <regex>
#include <set>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BuildFixture.h"
#include "PublishFixture.h"
#include "QtApp.h"
#include "TempDir.h"
#include "tools/publish/Publisher.h"
#include "updater/Updater.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// nginx on loopback through the project's serve script, stopped when the test ends.
class Nginx {
public:
    explicit Nginx(const fs::path& root) : port_(freePort()) {
        const CommandResult started = run(serveScript() + " " + quoted(root) + " " + std::to_string(port_));
        EXPECT_EQ(started.status, 0) << "nginx didn't start (scripts/setup.sh installs it): "
                                     << started.output;
    }
    ~Nginx() {
        run(serveScript() + " --stop " + std::to_string(port_));
        std::error_code ignored;
        fs::remove_all("/tmp/zirn-nginx-" + std::to_string(port_), ignored);
    }

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // Bytes sent for each successful object request since the last call, from the access log.
    std::map<std::string, std::int64_t> objectsSent() {
        std::ifstream log("/tmp/zirn-nginx-" + std::to_string(port_) + "/access.log");
        static const std::regex request(
            R"re("GET /mac/files/([0-9a-f]{64}(\.z)?) HTTP/[0-9.]+" (\d+) (\d+))re");
        std::map<std::string, std::int64_t> sent;
        std::size_t n = 0;
        for (std::string line; std::getline(log, line); ++n) {
            std::smatch match;
            if (n < linesRead_ || !std::regex_search(line, match, request))
                continue;
            EXPECT_EQ(match[3], "200") << line;
            sent[match[1]] += std::stoll(match[4]);
        }
        linesRead_ = n;
        return sent;
    }

private:
    static std::string serveScript() { return quoted(fs::path(ZIRN_SOURCE_DIR) / "scripts/serve.sh"); }
    int port_;
    std::size_t linesRead_ = 0;
};

// The objects a manifest names, with their size on the server.
std::map<std::string, std::int64_t> objectsOf(const Manifest& m) {
    std::map<std::string, std::int64_t> objects;
    auto add = [&](const std::string& sha256, bool deflate, std::int64_t packed) {
        objects[deflate ? sha256 + ".z" : sha256] = packed;
    };
    for (const Manifest::File& f : m.files) {
        if (!f.chunks)
            add(f.sha256, f.deflate, f.packed);
        else
            for (const Manifest::Piece& p : *f.chunks)
                add(p.sha256, p.deflate, p.packed);
    }
    return objects;
}

std::int64_t total(const std::map<std::string, std::int64_t>& objects) {
    std::int64_t sum = 0;
    for (const auto& [name, bytes] : objects)
        sum += bytes;
    return sum;
}

// Installs whatever the server offers, as a headless launcher run does.
void runLauncher(std::int64_t expectedBuild) {
    Updater updater;
    runTask(updater.check());
    EXPECT_EQ(updater.state().phase, UpdaterState::Phase::ready) << updater.state().detail.toStdString();
    EXPECT_EQ(updater.state().status.toStdString(), "Up to date") << updater.state().detail.toStdString();
    EXPECT_EQ(updater.state().installedBuild, expectedBuild);
}

} // namespace

TEST(PublishEndToEnd, ReleasesInstallThroughTheLauncherAndUpdatesFetchOnlyChangedChunks) {
    ensureQtApp();
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755)); // nginx's workers may run as another user
    const fs::path app = dir / "ZIRN.app";
    makeBundle(app);
    writeFile(app / "Contents/Resources/terrain.pak", randomBytes(2 * 1024 * 1024, 30));
    fs::permissions(app / "Contents/Resources/terrain.pak", fs::perms(0644));

    Publisher::Options options;
    options.key = fs::path(std::getenv("ZIRN_TEST_KEYS")) / "test-release-key.pem";
    options.app = app;
    options.out = dir / "server";
    options.build = 1;
    options.chunks = smallChunks;
    const Manifest first = Publisher::release(options).manifest;

    Nginx nginx(dir / "server");
    ScopedEnv updates("ZIRN_UPDATES", nginx.baseURL());
    ScopedEnv home("ZIRN_GAME_DIR", (dir / "home").string());

    runLauncher(1);
    EXPECT_EQ(describeTree(dir / "home/ZIRN.app"), describeTree(app)) << "contents, modes and links";
    const std::map<std::string, std::int64_t> firstSent = nginx.objectsSent();
    EXPECT_EQ(firstSent, objectsOf(first)) << "every object once, as large as the manifest says";
    EXPECT_EQ(total(firstSent), first.download);

    // Build 2: a few bytes into the middle of the large file, and one small file rewritten.
    const fs::path terrain = app / "Contents/Resources/terrain.pak";
    std::string content = readFile(terrain);
    content.insert(content.size() / 2, "a new path through the marsh");
    writeFile(terrain, content);
    writeFile(app / "Contents/Resources/credits.txt", prose(2500));
    options.build = 2;
    const Manifest second = Publisher::release(options).manifest;

    runLauncher(2);
    EXPECT_EQ(describeTree(dir / "home/ZIRN.app"), describeTree(app));
    std::map<std::string, std::int64_t> changed;
    const std::map<std::string, std::int64_t> before = objectsOf(first);
    for (const auto& [name, packed] : objectsOf(second))
        if (!before.contains(name))
            changed[name] = packed;
    const std::map<std::string, std::int64_t> secondSent = nginx.objectsSent();
    EXPECT_EQ(secondSent, changed) << "exactly the objects build 1 didn't have";
    EXPECT_LE(changed.size(), 4u);
    EXPECT_LT(total(secondSent), 3 * std::int64_t(smallChunks.maximum))
        << "of " << second.download << " bytes in the build";
}
