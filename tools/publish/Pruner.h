#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Removes from a server tree what no retained build uses: the live build, the build each channel
// offers, a staged rollout's build, and the `keep` newest builds before the live one in the history
// are retained; every other build leaves the history, and every
// object none of the retained builds names leaves mac/files. Runs under the server directory's
// lock, and never removes an object written after the newest retained manifest, which a release
// that hasn't finished may be counting on.
namespace Pruner {

struct Options {
    std::filesystem::path server;
    std::int64_t keep = 0;
    bool dryRun = false;
    std::function<void()> waiting; // called before waiting for another tool's lock
};

struct Outcome {
    std::int64_t live = 0;
    std::vector<std::int64_t> kept;       // retained builds before the live one, newest first
    std::vector<std::int64_t> removed;    // builds removed from the history, newest first
    std::vector<std::int64_t> unfinished; // history of builds newer than the live one, left alone
    std::vector<std::int64_t>
        earlierOnChannels; // a channel's earlier builds newer than the live one, retained
    std::map<std::string, std::int64_t> channels; // each channel's build, retained
    std::optional<std::int64_t> rollout;          // the build a staged rollout offers, retained
    bool history = true;                          // false: the tree keeps no history
    std::int64_t objectsRemoved = 0;
    std::int64_t bytesFreed = 0;
    std::int64_t objectsRecent = 0; // unused, but too young to remove
    std::int64_t bytesRecent = 0;
    std::int64_t objectsKept = 0; // used by a retained build
};

// Throws PublishError (and removes nothing) when the tree has no readable live manifest or a
// retained build's manifest can't be read: what is in use can't be known then.
Outcome prune(const Options& options);

} // namespace Pruner
