#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "manifest/Manifest.h"

// The server directory as zirn-publish keeps it, in the layout of manifest/ServerLayout.h: the
// objects a build needs, and the history, which only the tools read (each release's manifest
// exactly as signed, never rewritten once live, with the key that signed it).
namespace ServerTree {

// One object a build needs, as its manifest describes it.
struct Object {
    std::string sha256;
    bool deflate = false;
    std::int64_t size = 0;   // content
    std::int64_t packed = 0; // bytes on the server
    std::string usedBy;      // a file of the build that contains it, for messages
};
// Every distinct object `manifest` names, by its name (ServerLayout::object).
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
// Makes a signed manifest the live build once its objects are on disk: builds in the history newer
// than `live` (none: no build was live) that never went live leave it, the new build enters it,
// then the compressed copy, the manifest and, last, the signature that covers both.
void goLive(const std::filesystem::path& server, std::optional<std::int64_t> live, std::int64_t build,
            const Signed& manifest, const std::string& publicKey);

// Today's date in UTC, YYYY-MM-DD: the date a build takes unless one is given.
std::string today();
// The expiry `days` days from now, as a manifest or a key list writes it.
std::string expiryAfter(std::int64_t days);
// A build that goes live over one that names an expiry must name one too, or every launcher that
// checks expiry would refuse it: Refusal unless `days` is given, naming `command`'s option.
void requireExpiry(const std::optional<Manifest>& live, const std::optional<std::int64_t>& days,
                   const std::string& command);

// Removes builds from the history and refreshes builds.txt.
void removeHistory(const std::filesystem::path& server, const std::vector<std::int64_t>& builds);

} // namespace ServerTree
