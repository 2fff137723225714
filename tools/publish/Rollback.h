#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "manifest/Manifest.h"
#include "tools/publish/Progress.h"

// Brings an earlier build back when a release went wrong. Launchers never install a build lower
// than theirs, so the earlier build's content goes live again under a new, higher number: its
// manifest from the history, with the new number and today's date, signed with the release key.
// Launchers then update to it as to any release, fetching only what differs from what they have.
// No bundle is needed, only the history and the objects the earlier build names.
namespace Rollback {

struct Options {
    std::filesystem::path server;
    std::filesystem::path key;
    std::int64_t to = 0;                     // the build whose content goes live again
    std::optional<std::int64_t> build;       // the new build's number; by default the live build + 1
    std::string date;                        // empty: today, as YYYY-MM-DD in UTC
    unsigned threads = 0;                    // for checking the objects; 0: one per core
    std::function<void()> waiting;           // called before waiting for another tool's lock
    std::optional<std::int64_t> expiresDays; // the new build expires this many days from now
    // The channel whose build is rolled back (--channel NAME) instead of the live one.
    std::optional<std::string> channel;
};

struct Result {
    Manifest manifest;                        // the new live build's, as signed
    std::int64_t previous = 0;                // the build that was live before
    std::string publicKey;                    // Base64, the key that signed the new build
    std::int64_t objects = 0;                 // distinct objects it names, each checked intact
    std::optional<std::int64_t> expiresDays;  // the days until the new build expires, when it does
    bool expiryCarried = false;               // those days are the live build's, --expires not given
    std::optional<std::int64_t> rolloutEnded; // the build whose staged rollout the rollback ended
};

// When the live build expires and no expiry is given, the new build is given as many days as the
// live one was (ServerTree::expiryFor). A staged rollout ends: the new build is above its build,
// and the live build's own content may be brought back, for the players who took the rollout's.
// With a channel, the same for the channel's build: the new number is above it and one the
// history doesn't hold, and the new build goes to the channel's manifest.
// Throws Refusal, having written nothing, when the tree can't take the rollback: the build isn't
// in the history, isn't older than the live one, its recorded manifest doesn't verify against
// the key recorded for it, any of its objects is missing or damaged, the new number isn't higher
// than the live one, the live build is signed with another key, or the server's list of release
// keys doesn't name the key. Holds the server directory's
// lock from the first check to the last write, as a release does.
Result rollback(const Options& options, Progress* progress = nullptr);

} // namespace Rollback
