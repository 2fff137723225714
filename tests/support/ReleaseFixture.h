#pragma once

#include <filesystem>
#include <string>

#include "TestServer.h"
#include "manifest/Manifest.h"

// Publishes a manifest on a TestServer ("mac/latest.json" and its signature by the test key) and
// records builds as installed in a game home.
namespace ReleaseFixture {
Manifest manifest(std::int64_t build, std::int64_t minimumLauncher = 1);
void publish(TestServer& server, const Manifest& manifest);
// Writes installed.json for `manifest` and, when `withBundle`, an (empty) bundle directory.
void install(const std::filesystem::path& home, const Manifest& manifest, bool withBundle = true);
} // namespace ReleaseFixture
