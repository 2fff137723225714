/*
 * Picks the kind of tree for a location and builds the shared queries on the virtual read, history
 * and check, so that they work alike on disk and over HTTP. Object checks collect faults from
 * several threads into one sorted list. The history queries read one small file per build and
 * treat an absent one as no answer.
 */
#include "tools/publish/TreeSource.h"

#include <algorithm>
#include <mutex>

#include "manifest/ServerLayout.h"
#include "tools/publish/DiskTree.h"
#include "tools/publish/HttpTree.h"
#include "tools/publish/ServerTree.h"

bool TreeSource::isURL(const std::string& where) {
    return where.starts_with("http://") || where.starts_with("https://");
}

std::unique_ptr<TreeSource> TreeSource::open(const std::string& where, unsigned threads) {
    if (isURL(where))
        return std::make_unique<HttpTree>(where);
    return std::make_unique<DiskTree>(where, threads);
}

std::vector<std::pair<std::string, ObjectFault>> TreeSource::faultsOf(const Objects& objects,
                                                                      Progress& progress) {
    // The total is complete before checking starts, so a progress display has its full denominator
    // from the first byte.
    for (const auto& [name, object] : objects)
        progress.total += object.packed;
    std::mutex mutex;
    std::vector<std::pair<std::string, ObjectFault>> faults;
    check(
        objects,
        [&](const std::string& name, const ObjectFault& fault) {
            // Checking threads may report at the same time, and the vector can't take concurrent
            // appends.
            const std::lock_guard lock(mutex);
            faults.emplace_back(name, fault);
        },
        progress.done);
    // Threads report in no fixed order; sorting makes the result the same on each run.
    std::sort(faults.begin(), faults.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return faults;
}

std::optional<std::string> TreeSource::recordedKey(std::int64_t build) {
    const std::optional<std::string> file = read(ServerLayout::historyKey(build));
    if (!file)
        return std::nullopt;
    // Without a line break find_first_of gives npos, and substr then takes the whole file.
    std::string key = file->substr(0, file->find_first_of("\r\n"));
    if (key.empty())
        return std::nullopt;
    return key;
}

std::optional<std::int64_t> TreeSource::contentOrigin(const Manifest& live) {
    for (const std::int64_t build : history()) {
        // The history ascends, so the first match is the earliest, and from the live build on
        // nothing earlier can follow.
        if (build >= live.build)
            break;
        const std::optional<std::string> json = read(ServerLayout::historyManifest(build));
        if (!json)
            continue;
        try {
            if (ServerTree::sameContent(Manifest::fromJSON(*json), live))
                return build;
        } catch (const std::exception&) {
            // a damaged record tells nothing; verify reports it
        }
    }
    return std::nullopt;
}
