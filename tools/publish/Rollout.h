#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/Manifest.h"

// A staged rollout: build N goes to a share of players first while the build before it stays live
// for the others. The live manifest announces N (its number, the share, where its manifest lies in
// the history and the digest of that file's bytes, which the live manifest's signature vouches
// for); each launcher takes N when its own id falls in the share. `release --rollout P` starts one,
// `rollout` widens, narrows, halts or completes it, and a release above N or a rollback ends it.
namespace Rollout {

struct Options {
    std::filesystem::path server;
    std::filesystem::path key;
    // The new share of players, 1 to 100 (100: build N becomes the live build); nothing: halt, no
    // new player takes N.
    std::optional<std::int64_t> percent;
    std::optional<std::int64_t> expiresDays; // the live manifest expires this many days from now
    std::function<void()> waiting;           // called before waiting for another tool's lock
};

struct Result {
    Manifest live;                           // the live manifest as signed anew
    std::int64_t build = 0;                  // the build rolled out
    std::int64_t previousLive = 0;           // the build that was live before
    std::int64_t previousPercent = 0;        // the share announced before (0: halted)
    std::optional<std::int64_t> expiresDays; // the days until the live manifest expires, when it does
};

// Throws Refusal, having written nothing, when the share isn't 1 to 100, the tree has no live
// build or it announces no rollout, the key isn't the one that signed the live manifest, the list
// of release keys doesn't name it, or (at 100 %) build N's manifest in the history isn't the one
// announced or doesn't verify, or any of its objects is missing or damaged. The live manifest
// expires as `refresh` would make it: after the days given, else as many as the live build was
// given. Holds the server directory's lock from the first read to the last write.
Result rollout(const Options& options);

// `live` announcing `build` to `percent` of players, its manifest in the history being
// `recorded` (the file's exact bytes).
void announce(Manifest& live, std::int64_t build, std::int64_t percent, std::string_view recorded);
// `manifest` without a rollout's announcement.
void end(Manifest& manifest);
// "to 10 % of players", or "halted" for 0.
std::string shareText(std::int64_t percent);

} // namespace Rollout
