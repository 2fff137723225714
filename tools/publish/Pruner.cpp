#include "tools/publish/Pruner.h"

#include <set>
#include <system_error>

#include <sys/stat.h>

#include "manifest/Manifest.h"
#include "manifest/ManifestNames.h"
#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "platform/FileIO.h"
#include "tools/publish/AtomicFile.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ServerLock.h"
#include "tools/publish/ServerTree.h"

namespace fs = std::filesystem;

namespace Pruner {

namespace {

// An object's name, or the temporary name a writer gives one before moving it into place (left
// behind by a release that was killed).
bool isObjectFile(std::string_view name) {
    if (const std::optional<std::string_view> target = AtomicFile::targetOf(name))
        return isObjectFile(*target);
    return ManifestNames::isLowerCaseDigest(name.substr(0, 64)) &&
           (name.size() == 64 || name.substr(64) == ServerLayout::deflateSuffix);
}

struct timespec modified(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0)
        FileIO::fail("look at", file, errno);
    return info.st_mtim;
}

bool notOlder(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

Manifest readManifest(const fs::path& file) {
    const std::optional<std::string> json = ServerTree::readIfThere(file);
    if (!json)
        throw PublishError(file.string() + " is missing, so prune can't tell which objects are in use; "
                                           "nothing was removed.");
    try {
        return Manifest::fromJSON(*json);
    } catch (const std::exception& e) {
        throw PublishError(file.string() + " isn't a manifest (" + e.what() +
                           "), so prune can't tell which objects are in use; nothing was removed.");
    }
}

// The live build, the builds channels offer and a staged rollout's, and the `keep` newest before the
// live one; the others in the history are removed, but for those newer than the live one, which a
// release that didn't finish left.
std::vector<Manifest> retained(const Options& options, Outcome& outcome) {
    std::vector<Manifest> manifests{readManifest(options.server / ServerLayout::latest)};
    const std::int64_t live = manifests.front().build;
    const std::optional<std::int64_t> rollout = manifests.front().rolloutBuild;
    outcome.live = live;
    std::set<std::int64_t> offered;
    for (const std::string& channel : ServerTree::channelsOnDisk(options.server)) {
        manifests.push_back(readManifest(options.server / ServerLayout::channelLatest(channel)));
        outcome.channels[channel] = manifests.back().build;
        offered.insert(manifests.back().build);
    }
    if (rollout) {
        manifests.push_back(readManifest(options.server / ServerLayout::historyManifest(*rollout)));
        outcome.rollout = rollout;
        offered.insert(*rollout);
    }
    const std::vector<std::int64_t> history = ServerTree::historyOnDisk(options.server);
    outcome.history = !history.empty();
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (offered.contains(*it))
            continue;
        if (*it > live && ServerTree::ofChannel(options.server, *it))
            outcome.earlierOnChannels.push_back(*it);
        else if (*it > live)
            outcome.unfinished.push_back(*it);
        else if (*it < live && std::int64_t(outcome.kept.size()) < options.keep)
            outcome.kept.push_back(*it);
        else if (*it < live)
            outcome.removed.push_back(*it);
    }
    // Players on a channel may not have moved on to its latest build yet.
    for (const std::int64_t build : outcome.earlierOnChannels)
        manifests.push_back(readManifest(options.server / ServerLayout::historyManifest(build)));
    for (const std::int64_t build : outcome.kept)
        manifests.push_back(readManifest(options.server / ServerLayout::historyManifest(build)));
    return manifests;
}

struct Doomed {
    fs::path path;
    std::int64_t size;
};

// The objects in mac/files no retained build names. Objects written after the newest retained
// manifest may belong to a release still under way without the lock (or killed): they stay until
// a later manifest is older than they are.
std::vector<Doomed> unused(const fs::path& server, const std::vector<Manifest>& manifests, Outcome& outcome) {
    std::set<std::string> used;
    for (const Manifest& manifest : manifests)
        for (const auto& [name, object] : ManifestObjects::byName(manifest))
            used.insert(ServerLayout::objectFile(object.sha256, object.deflate));
    const struct timespec newest = modified(server / ServerLayout::latest);
    std::vector<Doomed> doomed;
    const fs::path files = server / ServerLayout::files;
    std::error_code error;
    for (fs::directory_iterator it(files, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        struct stat info {};
        if (!isObjectFile(name) || ::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (used.contains(name)) {
            ++outcome.objectsKept;
        } else if (notOlder(info.st_mtim, newest)) {
            ++outcome.objectsRecent;
            outcome.bytesRecent += info.st_size;
        } else {
            doomed.push_back({it->path(), info.st_size});
            ++outcome.objectsRemoved;
            outcome.bytesFreed += info.st_size;
        }
    }
    if (error && error != std::errc::no_such_file_or_directory)
        FileIO::fail("read the directory", files, error.value());
    return doomed;
}

} // namespace

Outcome prune(const Options& options) {
    if (options.keep < 0)
        throw PublishError("--keep takes a whole number from 0 up.");
    if (!ServerTree::publishes(options.server))
        throw PublishError(options.server.string() + " has no " + std::string(ServerLayout::latest) +
                           ": nothing is published there, so prune removes nothing.");

    // Reachability is computed and acted on under the lock, so no release can add a user of an
    // object between the two.
    const ServerLock lock(options.server, options.waiting);
    Outcome outcome;
    const std::vector<Doomed> doomed = unused(options.server, retained(options, outcome), outcome);
    if (options.dryRun)
        return outcome;

    // The history first: a prune that stops half-way leaves objects nobody names, which the next
    // prune removes, never a build in the history whose objects are gone.
    ServerTree::removeHistory(options.server, outcome.removed);
    for (const Doomed& object : doomed) {
        std::error_code error;
        fs::remove(object.path, error);
        if (error)
            FileIO::fail("remove", object.path, error.value());
    }
    if (!doomed.empty())
        AtomicFile::syncDirectory(options.server / ServerLayout::files);
    return outcome;
}

} // namespace Pruner
