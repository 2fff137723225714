#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "manifest/Manifest.h"

// A published tree served over HTTP and a launcher installing from it, for the tests that follow
// a release all the way to the player.
namespace ServeFixture {

// nginx on loopback through the project's serve script, stopped when the test ends.
class Nginx {
public:
    explicit Nginx(const std::filesystem::path& root);
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // Bytes sent for each successful object request since the last call, from the access log.
    std::map<std::string, std::int64_t> objectsSent();

private:
    int port_;
    std::size_t linesRead_ = 0;
};

// The objects a manifest names, with their size on the server.
std::map<std::string, std::int64_t> objectsOf(const Manifest& m);
std::int64_t total(const std::map<std::string, std::int64_t>& objects);

// Installs whatever the server offers, as a headless launcher run does, and expects to end on
// `expectedBuild`.
void runLauncher(std::int64_t expectedBuild);

} // namespace ServeFixture
