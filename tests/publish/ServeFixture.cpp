/*
 * Serves a published tree with a real nginx on a loopback port, measures from its access log what
 * clients downloaded, and runs the launcher's updater to its end. Nginx picks a port, which then
 * identifies the instance for the serve script, the log and the cleanup. objectsSent and objectsOf
 * use the same keys, object names with their ".z" suffix, so a test can compare the bytes that
 * went out with what a manifest names, or add up either with total.
 */
#include "ServeFixture.h"

#include <fstream>
#include <regex>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PublishFixture.h"
#include "QtApp.h"
#include "updater/Updater.h"

namespace fs = std::filesystem;
using PublishFixture::CommandResult;
using PublishFixture::quoted;
using PublishFixture::run;

namespace ServeFixture {

namespace {

// The port stays 0 in the zeroed address, which makes bind choose a free one; getsockname then
// tells which. The socket is closed before returning so that nginx can bind the port itself.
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

std::string serveScript() {
    return quoted(fs::path(ZIRN_SOURCE_DIR) / "scripts/serve.sh");
}

} // namespace

Nginx::Nginx(const fs::path& root) : port_(freePort()) {
    const CommandResult started = run(serveScript() + " " + quoted(root) + " " + std::to_string(port_));
    EXPECT_EQ(started.status, 0) << "nginx didn't start (scripts/setup.sh installs it): " << started.output;
}

Nginx::~Nginx() {
    run(serveScript() + " --stop " + std::to_string(port_));
    // The error_code overload doesn't throw on a failed removal; an exception leaving a destructor
    // would end the whole test program.
    std::error_code ignored;
    fs::remove_all("/tmp/zirn-nginx-" + std::to_string(port_), ignored);
}

std::map<std::string, std::int64_t> Nginx::objectsSent() {
    std::ifstream log("/tmp/zirn-nginx-" + std::to_string(port_) + "/access.log");
    // Group 1 is the object's name, group 3 the status and group 4 the bytes sent. Requests for
    // manifests don't match and are left out.
    static const std::regex request(R"re("GET /mac/files/([0-9a-f]{64}(\.z)?) HTTP/[0-9.]+" (\d+) (\d+))re");
    std::map<std::string, std::int64_t> sent;
    std::size_t n = 0;
    for (std::string line; std::getline(log, line); ++n) {
        std::smatch match;
        // The log is read from the top on each call; lines that an earlier call counted are
        // skipped by number.
        if (n < linesRead_ || !std::regex_search(line, match, request))
            continue;
        EXPECT_EQ(match[3], "200") << line;
        // Adds up, so an object fetched twice shows twice its bytes.
        sent[match[1]] += std::stoll(match[4]);
    }
    linesRead_ = n;
    return sent;
}

std::map<std::string, std::int64_t> objectsOf(const Manifest& m) {
    std::map<std::string, std::int64_t> objects;
    auto add = [&](const std::string& sha256, bool deflate, std::int64_t packed) {
        // Assigns rather than adds: content shared by several files is one object on the server
        // and counts once.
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

void runLauncher(std::int64_t expectedBuild) {
    Updater updater;
    runTask(updater.check());
    EXPECT_EQ(updater.state().phase, UpdaterState::Phase::ready) << updater.state().detail.toStdString();
    EXPECT_EQ(updater.state().status.toStdString(), "Up to date") << updater.state().detail.toStdString();
    EXPECT_EQ(updater.state().installedBuild, expectedBuild);
}

} // namespace ServeFixture
