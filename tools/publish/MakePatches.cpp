#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "manifest/Sha256.h"
#include "platform/MappedFile.h"
#include "tools/publish/ObjectStore.h"
#include "tools/publish/PatchMaker.h"
#include "tools/publish/ReleaseSteps.h"
#include "tools/publish/ServerTree.h"

namespace fs = std::filesystem;

namespace Publisher {

namespace {

// An earlier build as a player has it installed: its files by path, and the digests of the
// content it holds, whole files' and pieces'.
struct Earlier {
    Manifest manifest;
    std::unordered_map<std::string_view, const Manifest::File*> byPath;
    std::unordered_set<std::string_view> files;
    std::unordered_set<std::string_view> objects;

    explicit Earlier(Manifest m) : manifest(std::move(m)) {
        for (const Manifest::File& file : manifest.files) {
            byPath[file.path] = &file;
            files.insert(file.sha256);
            ManifestObjects::forEach(
                file, [&](const ManifestObjects::Naming& object) { objects.insert(object.sha256); });
        }
    }
    Earlier(const Earlier&) = delete;
};

std::optional<Manifest> recorded(const fs::path& server, std::int64_t build) {
    try {
        if (const std::optional<std::string> json =
                ServerTree::readIfThere(server / ServerLayout::historyManifest(build)))
            return Manifest::fromJSON(*json);
    } catch (const std::exception&) {
        // a build whose manifest doesn't read is one no patch starts from
    }
    return std::nullopt;
}

// The builds players have (`from`), then the builds before them in the history, newest first:
// `count` in all.
std::vector<std::unique_ptr<Earlier>> earlierBuilds(const fs::path& server, const std::vector<Manifest>& from,
                                                    std::int64_t count) {
    std::vector<std::unique_ptr<Earlier>> builds;
    std::set<std::int64_t> taken;
    std::int64_t newest = -1;
    for (const Manifest& manifest : from) {
        if (std::int64_t(builds.size()) >= count || !taken.insert(manifest.build).second)
            continue;
        builds.push_back(std::make_unique<Earlier>(manifest));
        newest = std::max(newest, manifest.build);
    }
    const std::vector<std::int64_t> history = ServerTree::historyOnDisk(server);
    for (auto it = history.rbegin(); it != history.rend() && std::int64_t(builds.size()) < count; ++it)
        if (*it < newest && !taken.contains(*it))
            if (std::optional<Manifest> manifest = recorded(server, *it))
                builds.push_back(std::make_unique<Earlier>(std::move(*manifest)));
    return builds;
}

// What a launcher with `earlier` fetches for `file` without a patch: the objects of the file that
// build doesn't hold, each once, by their bytes on the wire.
std::int64_t fetchedWithout(const Manifest::File& file, const Earlier& earlier) {
    std::set<std::string_view> fetched;
    std::int64_t bytes = 0;
    ManifestObjects::forEach(file, [&](const ManifestObjects::Naming& object) {
        if (!earlier.objects.contains(object.sha256) && fetched.insert(object.sha256).second)
            bytes += object.packed;
    });
    return bytes;
}

// A patch worth trying: from `base` to `target`, worth keeping when smaller than `fetched`, the
// most a launcher with one of the earlier builds that has `base` would fetch instead.
struct Candidate {
    const Manifest::File* base = nullptr;
    const Manifest::File* target = nullptr;
    std::int64_t fetched = 0;
};

// Each distinct (base, target) pair once: for every non-empty file whose content an earlier build
// lacks anywhere, that build's other content at the same path. Largest targets first.
std::vector<Candidate> candidates(const std::vector<Manifest::File>& files,
                                  const std::vector<std::unique_ptr<Earlier>>& builds) {
    std::map<std::pair<std::string_view, std::string_view>, Candidate> pairs;
    for (const Manifest::File& file : files) {
        if (file.size == 0)
            continue;
        for (const std::unique_ptr<Earlier>& earlier : builds) {
            const auto base = earlier->byPath.find(file.path);
            if (earlier->files.contains(file.sha256) || base == earlier->byPath.end() ||
                base->second->size == 0)
                continue;
            const std::int64_t fetched = fetchedWithout(file, *earlier);
            Candidate& candidate = pairs[{base->second->sha256, file.sha256}];
            candidate = {base->second, &file, std::max(candidate.fetched, fetched)};
        }
    }
    std::vector<Candidate> list;
    for (const auto& [pair, candidate] : pairs)
        if (candidate.fetched > 0)
            list.push_back(candidate);
    std::stable_sort(list.begin(), list.end(),
                     [](const Candidate& a, const Candidate& b) { return a.target->size > b.target->size; });
    return list;
}

// The patch of one candidate, when it can be made (the base's objects are intact), turns the base
// into the target, and is worth keeping.
std::optional<Manifest::Patch> patchOf(const Candidate& candidate, const fs::path& server,
                                       const Bundle& bundle, unsigned threads, ObjectStore& store) {
    const std::optional<std::string> base = publishedContent(server, *candidate.base);
    if (!base)
        return std::nullopt;
    const std::span<const std::uint8_t> baseBytes(reinterpret_cast<const std::uint8_t*>(base->data()),
                                                  base->size());
    const MappedFile target(bundle.root / candidate.target->path);
    std::string patch = PatchMaker::make(baseBytes, target.bytes(), threads);
    if (std::int64_t(patch.size()) >= candidate.fetched ||
        !PatchMaker::makes(baseBytes, patch, candidate.target->size, candidate.target->sha256))
        return std::nullopt;
    Manifest::Patch made{candidate.target->sha256, candidate.base->sha256, Sha256::hex(patch),
                         std::int64_t(patch.size())};
    store.putAsIs(std::move(patch), made.sha256);
    return made;
}

} // namespace

void makePatches(const Options& options, const std::vector<Manifest>& from, Input& input, ObjectStore& store,
                 CommandStart& start, Result& result) {
    if (from.empty())
        return;
    const std::vector<std::unique_ptr<Earlier>> builds =
        earlierBuilds(options.out, from, options.patchFromBuilds);
    const std::vector<Candidate> list = candidates(input.manifest.files, builds);
    start.progress.total = 0;
    start.progress.done = 0;
    for (const Candidate& candidate : list)
        start.progress.total += candidate.target->size;

    // A large target keeps every core busy on its own; smaller ones are made side by side.
    std::vector<std::optional<Manifest::Patch>> made(list.size());
    const auto each = [&](std::size_t i, unsigned threads) {
        made[i] = patchOf(list[i], options.out, input.bundle, threads, store);
        start.progress.done += list[i].target->size;
    };
    std::size_t large = 0;
    while (large < list.size() && list[large].target->size >= PatchMaker::threadedFrom)
        each(large++, start.threads);
    forEachInParallel(list.size() - large, start.threads,
                      [&](std::size_t i, unsigned) { each(large + i, 1); });
    store.finish();

    std::vector<Manifest::Patch> patches;
    for (std::optional<Manifest::Patch>& patch : made)
        if (patch) {
            result.patchBytes += patch->size;
            patches.push_back(std::move(*patch));
        }
    std::sort(patches.begin(), patches.end(), [](const Manifest::Patch& a, const Manifest::Patch& b) {
        return std::tie(a.target, a.base) < std::tie(b.target, b.base);
    });
    result.patches = std::int64_t(patches.size());
    if (!patches.empty())
        input.manifest.patches = std::move(patches);
}

std::optional<std::string> patchAgain(const fs::path& server, const Manifest::Patch& patch,
                                      const fs::path& target, unsigned threads) {
    for (const std::int64_t build : ServerTree::historyOnDisk(server)) {
        const std::optional<Manifest> manifest = recorded(server, build);
        if (!manifest)
            continue;
        for (const Manifest::File& file : manifest->files) {
            if (file.sha256 != patch.base)
                continue;
            if (const std::optional<std::string> base = publishedContent(server, file)) {
                const MappedFile content(target);
                return PatchMaker::make({reinterpret_cast<const std::uint8_t*>(base->data()), base->size()},
                                        content.bytes(), threads);
            }
        }
    }
    return std::nullopt;
}

} // namespace Publisher
