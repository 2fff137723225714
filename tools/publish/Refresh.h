#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "manifest/Manifest.h"

// Signs the live manifest again with a new expiry: the same build, files and notes (and the staged
// rollout it announces), so that launchers that check expiry go on taking it; every channel's
// manifest too. Run it on a schedule, well before the expiry.
namespace Refresh {

struct Options {
    std::filesystem::path server;
    std::filesystem::path key;
    std::int64_t days = 0;
    std::function<void()> waiting; // called before waiting for another tool's lock
};

struct Result {
    Manifest live;                            // the live manifest as signed anew
    std::map<std::string, Manifest> channels; // each channel's, by its name
};

// Throws Refusal, having written nothing, when the tree has no live build, the key isn't the one
// that signed it or a channel's manifest, or the server's list of release keys doesn't name it.
Result refresh(const Options& options);

} // namespace Refresh
