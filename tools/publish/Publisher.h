#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "manifest/Manifest.h"
#include "tools/publish/Chunker.h"
#include "tools/publish/Progress.h"

// One release: the bundle's objects into SERVERDIR/mac/files, then the signed manifest. A repair
// (Options::repair) writes the live build's missing or damaged objects again from its bundle.
// Release.cpp and Repair.cpp tell each as its steps (ReleaseSteps.h).
namespace Publisher {

struct Options {
    std::filesystem::path key;
    std::filesystem::path app;
    std::filesystem::path out;
    std::int64_t build = 0;
    std::optional<std::filesystem::path> notes;
    std::int64_t minimumLauncher = 1;
    std::string date; // empty: today, as YYYY-MM-DD in UTC
    ChunkSizes chunks;
    unsigned threads = 0;                      // 0: one per core
    bool newKey = false;                       // the key may differ from the one that signed the live build
    std::optional<std::string> expectBundleId; // refuse a bundle with another CFBundleIdentifier
    std::function<void()> waiting;             // called before waiting for another tool's lock
    bool trustExisting = false;      // objects already on the server: their packed size checked, not hashed
    bool newBundleId = false;        // the CFBundleIdentifier may differ from the live build's
    bool allowExternalLinks = false; // publish links that lead outside the bundle (Result::externalLinks)
    std::optional<std::int64_t> expiresDays; // the manifest expires this many days from now
    // Only the live build's missing or damaged objects, written again from its bundle: the build
    // number, notes and minimum launcher are the live build's, and nothing live changes.
    bool repair = false;
    // Patches from the files of the live build and the builds before it in the history, this many
    // builds in all (--patch-from-builds); 0: none (--no-patches).
    std::int64_t patchFromBuilds = 3;
    // Packs of the build's objects smaller than `packedBelow` on the server, each about
    // `packBytes` (--no-packs: 0, none), so that a first install fetches them in a few requests.
    std::int64_t packBytes = defaultPackBytes;
    std::int64_t packedBelow = defaultPackedBelow;

    // The channel the build goes to (--channel NAME, ServerLayout::isChannelName): its manifest
    // goes to mac/channels/NAME/latest.json, and the live build stays as it is.
    std::optional<std::string> channel;
    // The share of players, 1 to 99 %, that take the build first (--rollout P): the live build
    // stays live for the others, its manifest announcing this one.
    std::optional<std::int64_t> rolloutPercent;

    static constexpr std::int64_t defaultPackBytes = 4 << 20;
    static constexpr std::int64_t defaultPackedBelow = 256 << 10;
};

struct Result {
    Manifest manifest;
    std::string publicKey;    // Base64, the key the launcher must be built with
    std::int64_t objects = 0; // distinct objects the manifest names
    std::int64_t objectsWritten = 0;
    std::int64_t bytesWritten = 0;
    std::int64_t objectsDamaged = 0; // of those written: the server held them damaged
    std::int64_t objectsMissing = 0; // of those written: the live build names them, the server lacked them
    bool unchanged = false;       // the build was already live with this content; only repairs were written
    bool keyChanged = false;      // the live build before this one was signed with another key
    std::string previousKey;      // that key when the history records it, else empty
    std::string bundleId;         // the bundle's CFBundleIdentifier
    std::string previousBundleId; // the live build's CFBundleIdentifier when this one changed it
    std::vector<Manifest::Link> externalLinks; // published with allowExternalLinks
    std::optional<std::int64_t> original;      // repair: the earlier build whose content the live one has
    std::int64_t patches = 0;                  // patches the manifest lists
    std::int64_t patchBytes = 0;               // and their bytes
    std::int64_t patchesNotRemade = 0;         // repair: lost patches that couldn't be made again as listed
    std::int64_t packs = 0;                    // packs the manifest lists
    std::int64_t packBytes = 0;                // and their bytes
    std::int64_t packsNotRemade = 0;           // repair: lost packs that couldn't be made again as listed
    std::optional<std::int64_t> stillLive;     // --rollout: the build that stays live for the other players
    std::optional<std::int64_t> rolloutEnded;  // the build whose staged rollout this release ended
};

// Throws PublishError when the input can't make a release, Refusal when publishing it would harm
// the launchers that install from the server (a key that the server's list of release keys
// doesn't name, a number at or below a staged rollout's, a number the history holds with other
// content, among others); nothing is published then. A release to a channel compares with the
// channel's build as a live release compares with the live one. A repair refuses a tree with no live
// build and a bundle with other content than the live build's. Holds the server directory's lock
// from reading the live build to the last write.
Result release(const Options& options, Progress* progress = nullptr);
// The same for Options::repair.
Result repair(const Options& options, Progress* progress = nullptr);

} // namespace Publisher
