#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "manifest/Manifest.h"

// Signs the live manifest again with a new expiry: the same build, files and notes, so that
// launchers that check expiry go on taking it. Run it on a schedule, well before the expiry.
namespace Refresh {

struct Options {
    std::filesystem::path server;
    std::filesystem::path key;
    std::int64_t days = 0;
    std::function<void()> waiting; // called before waiting for another tool's lock
};

// The live manifest as signed anew. Throws Refusal, having written nothing, when the tree has no
// live build, the key isn't the one that signed it, or the server's list of release keys doesn't
// name it.
Manifest refresh(const Options& options);

} // namespace Refresh
