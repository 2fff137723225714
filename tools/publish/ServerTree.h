#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/Manifest.h"
#include "manifest/ServerLayout.h"
#include "tools/publish/ReleaseKey.h"

// The server directory as zirn-publish keeps it, in the layout of manifest/ServerLayout.h: the
// objects a build needs, and the history, which only the tools read (each release's manifest
// exactly as signed, never rewritten once live, with the key that signed it).
namespace ServerTree {

// A manifest and its signature, as the server holds them.
struct Signed {
    std::string json;
    std::string signature;
};

// `manifest` signed with `key` exactly as written, once it reads back as written the way a
// launcher reads it.
Signed sign(const ReleaseKey& key, const Manifest& manifest);

// Whether SERVERDIR has a live manifest (mac/latest.json) to work on. Commands that need one ask
// before the lock, which would create a missing directory.
bool publishes(const std::filesystem::path& server);

// A whole file, or nothing when it doesn't exist; other failures throw, naming the file.
std::optional<std::string> readIfThere(const std::filesystem::path& file);

// The builds in SERVERDIR's history (from the directory itself), ascending; empty when the tree
// has none.
std::vector<std::int64_t> historyOnDisk(const std::filesystem::path& server);
// The builds listed in builds.txt's text.
std::vector<std::int64_t> parseBuildList(const std::string& text);

// "mac/builds/<build>.expires": how many days the build was given until it expires, when it
// expires (a line of its own, the number); zirn-publish's alone, beside the build's other files.
std::string expiryRecord(std::int64_t build);

// Writes build's manifest, signature, public key and the days it was given to expire into the
// history (replacing any left by a release that never went live), then refreshes builds.txt.
void writeHistory(const std::filesystem::path& server, std::int64_t build, const Signed& manifest,
                  const std::string& publicKey, std::optional<std::int64_t> expiresDays);
// Makes a signed manifest the live build (or, with a channel's `destination`, that channel's) once
// its objects are on disk: builds in the history newer than `live` (none: leave the history's
// builds alone) that never went live leave it, but for those a channel or the live manifest's
// rollout offers and those published to a channel; the new build enters it, then `offer` writes the manifest
// where launchers read it.
void goLive(const std::filesystem::path& server, std::optional<std::int64_t> live, std::int64_t build,
            const Signed& manifest, const std::string& publicKey, std::optional<std::int64_t> expiresDays,
            std::string_view destination = ServerLayout::latest);
// A signed manifest at `destination` (mac/latest.json or a channel's), the history left as it is:
// its compressed copy ("<destination>.gz"), the manifest and, last, the signature that covers both.
void offer(const std::filesystem::path& server, std::string_view destination, const Signed& manifest);

// The channels SERVERDIR publishes to (the folders of mac/channels named as a channel is, holding a
// manifest), in the order of their names.
std::vector<std::string> channelsOnDisk(const std::filesystem::path& server);
// The builds players may have beside the live one: each channel's, and the build the live manifest
// rolls out; those whose manifest doesn't read are left out.
std::set<std::int64_t> offeredBeside(const std::filesystem::path& server);
// Whether the history's record of `build` is of a build published to a channel, which players on
// the channel had.
bool ofChannel(const std::filesystem::path& server, std::int64_t build);
// The build a staged rollout of the live manifest announces (halted or not), if it announces one.
std::optional<std::int64_t> announcedRollout(const std::filesystem::path& server);

// Today's date in UTC, YYYY-MM-DD: the date a build takes unless one is given.
std::string today();
// The expiry `days` days from now, as a manifest or a key list writes it.
std::string expiryAfter(std::int64_t days);
// How many days the live build was given until it expires, as the history records it (release,
// refresh and rollback record the days they give); nothing when it names no expiry or no record
// tells.
std::optional<std::int64_t> expiryPeriod(const std::filesystem::path& server, const Manifest& live);
// The days a build that goes live over `live` expires after: `days` when given, else the live
// build's own period, so that every launcher that checks expiry goes on taking builds. Refusal
// when the live build expires and its period can't be known, naming `command`'s option.
// A channel's build, whose own period a refresh doesn't record, goes by the live build's
// (`otherwise`) when the history doesn't record its own.
std::optional<std::int64_t> expiryFor(const std::filesystem::path& server,
                                      const std::optional<Manifest>& live,
                                      const std::optional<std::int64_t>& days, const std::string& command,
                                      const std::optional<Manifest>& otherwise = std::nullopt);

// Launchers built with a root key take only manifests signed by a key of the server's list of
// release keys (mac/keys.json, when there is one): Refusal, naming the keys command that lists
// it, when `publicKey` isn't on it or the list can't be read. `keyFile` names the key for the
// studio.
void requireListed(const std::filesystem::path& server, const std::string& publicKey,
                   const std::filesystem::path& keyFile);

// Whether two builds have the same content: the bundle's name, its folders, links and files
// (each with its digest and whether it is executable), however each file was cut into objects.
bool sameContent(const Manifest& a, const Manifest& b);

// Removes builds from the history and refreshes builds.txt.
void removeHistory(const std::filesystem::path& server, const std::vector<std::int64_t>& builds);

} // namespace ServerTree
