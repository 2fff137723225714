#include "ReleaseFixture.h"

#include "TempDir.h"
#include "TestKeys.h"

namespace ReleaseFixture {

Manifest manifest(std::int64_t build, std::int64_t minimumLauncher) {
    Manifest m;
    m.build = build;
    m.date = "2026-12-16";
    m.minimumLauncher = minimumLauncher;
    m.app = "ZIRN.app";
    m.notes = "## Build " + std::to_string(build) + "\n- **Notes** of this build";
    return m;
}

void publish(TestServer& server, const Manifest& m) {
    const std::string bytes = m.toJSON();
    server.set("/mac/latest.json", {200, bytes});
    server.set("/mac/latest.json.sig", {200, TestKeys::signBase64(bytes) + "\n"});
}

void install(const std::filesystem::path& home, const Manifest& m, bool withBundle) {
    writeFile(home / "installed.json", m.toJSON());
    if (withBundle)
        std::filesystem::create_directories(home / m.app);
}

} // namespace ReleaseFixture
