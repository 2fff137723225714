#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The update server's tree, as launchers fetch it and zirn-publish writes it. Every name is
// relative to the server root with "/" between its parts, so that it is both the path of a URL
// below the updates URL and a path below the server directory.
//   mac/                        everything of the one platform
//     latest.json               the live build's manifest
//     latest.json.sig           its detached signature
//     latest.json.gz            its gzip copy, which a web server may send in its place
//     keys.json                 the list of release keys, for launchers built with a root key
//     keys.json.sig             its detached signature by the root key
//     files/<sha256>[.z]        the objects: content as it is, or raw DEFLATE (".z")
//     builds/<build>.json       the history (zirn-publish's alone): each release's manifest as
//     builds/<build>.json.sig   signed, its signature, the public key that signed it, and the
//     builds/<build>.key        builds it holds, one a line, for readers over HTTP that can't
//     builds/builds.txt         list a directory
//     channels/<name>/latest.json      a channel's build ("beta"), beside the live one: its
//     channels/<name>/latest.json.sig  manifest, signature and gzip copy, as the live build's
//     channels/<name>/latest.json.gz
namespace ServerLayout {

inline constexpr std::string_view platform = "mac";
inline constexpr std::string_view latest = "mac/latest.json";
inline constexpr std::string_view latestSignature = "mac/latest.json.sig";
inline constexpr std::string_view latestGzip = "mac/latest.json.gz";
inline constexpr std::string_view keys = "mac/keys.json";
inline constexpr std::string_view keysSignature = "mac/keys.json.sig";
inline constexpr std::string_view files = "mac/files";
inline constexpr std::string_view builds = "mac/builds";
inline constexpr std::string_view buildList = "mac/builds/builds.txt";
inline constexpr std::string_view channels = "mac/channels";

// The endings of the names above: a manifest's detached signature is its name and ".sig", a
// compressed object's name is its digest and ".z", and a build's files in the history are its
// number and ".json" (then ".sig") or ".key".
inline constexpr std::string_view signatureSuffix = ".sig";
inline constexpr std::string_view deflateSuffix = ".z";
inline constexpr std::string_view manifestSuffix = ".json";
inline constexpr std::string_view keySuffix = ".key";

// An object's name inside `files`: "<sha256>" or "<sha256>.z".
std::string objectFile(std::string_view sha256, bool deflate);
// "mac/files/<sha256>[.z]"
std::string object(std::string_view sha256, bool deflate);

// "<manifest>.sig": the signature that goes with the manifest of that name.
std::string signatureOf(std::string_view manifest);

// A build's files in the history: "mac/builds/<build>.json", ".json.sig" and ".key".
std::string historyManifest(std::int64_t build);
std::string historySignature(std::int64_t build);
std::string historyKey(std::int64_t build);

// A channel's name: 1 to `channelNameMax` ASCII letters, digits and "-", so that it is one safe
// part of a path and of a URL.
inline constexpr std::size_t channelNameMax = 32;
bool isChannelName(std::string_view name);
// "mac/channels/<name>/latest.json"; `name` must be a channel's name.
std::string channelLatest(std::string_view name);

} // namespace ServerLayout
