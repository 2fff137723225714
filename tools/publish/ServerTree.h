#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "manifest/Manifest.h"

// The server directory as zirn-publish lays it out. What launchers read: mac/latest.json, its
// signature and gzip copy, and mac/files/<sha256>[.z]. What only the tools read: the history,
// mac/builds/<build>.json and .json.sig (each release's manifest exactly as signed, never
// rewritten once live), <build>.key (the public key that signed it) and builds.txt (the builds
// in the history, one a line, for readers over HTTP that can't list a directory).
namespace ServerTree {

std::filesystem::path macOf(const std::filesystem::path& server);
std::filesystem::path filesOf(const std::filesystem::path& server);
std::filesystem::path buildsOf(const std::filesystem::path& server);

// Paths relative to the server root, as they appear in URLs.
std::string historyName(std::int64_t build, const char* extension); // "mac/builds/12.json"
std::string objectName(const std::string& sha256, bool deflate);    // "mac/files/<sha256>[.z]"

// One object a build needs, as its manifest describes it.
struct Object {
    std::string sha256;
    bool deflate = false;
    std::int64_t size = 0;   // content
    std::int64_t packed = 0; // bytes on the server
    std::string usedBy;      // a file of the build that contains it, for messages
};
// Every distinct object `manifest` names, by objectName().
std::map<std::string, Object> objectsOf(const Manifest& manifest);

// A manifest and its signature, as the server holds them.
struct Signed {
    std::string json;
    std::string signature;
};

// A whole file, or nothing when it doesn't exist; other failures throw, naming the file.
std::optional<std::string> readIfThere(const std::filesystem::path& file);

// The builds in SERVERDIR's history (from the directory itself), ascending; empty when the tree
// has none.
std::vector<std::int64_t> historyOnDisk(const std::filesystem::path& server);
// The builds listed in builds.txt's text.
std::vector<std::int64_t> parseBuildList(const std::string& text);

// Writes build's manifest, signature and public key into the history (replacing any left by
// a release that never went live), then refreshes builds.txt.
void writeHistory(const std::filesystem::path& server, std::int64_t build, const Signed& manifest,
                  const std::string& publicKey);
// Removes builds from the history and refreshes builds.txt.
void removeHistory(const std::filesystem::path& server, const std::vector<std::int64_t>& builds);

} // namespace ServerTree
