#pragma once

#include <filesystem>
#include <functional>

#include "platform/FileIO.h"

// The one lock that releases and prunes of a server directory take, so that a prune never
// computes what is in use while a release is adding to it: an exclusive flock(2) on
// SERVERDIR/.zirn-publish.lock, held for the object's life. The kernel lets it go when the process
// ends, however it ends.
class ServerLock {
public:
    // Creates SERVERDIR when missing. Calls `waiting` once before it blocks on another holder.
    ServerLock(const std::filesystem::path& server, const std::function<void()>& waiting = {});

    static std::filesystem::path fileIn(const std::filesystem::path& server);

private:
    FileIO::Descriptor file_;
};
