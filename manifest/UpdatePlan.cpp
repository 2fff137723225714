#include "manifest/UpdatePlan.h"

#include <algorithm>
#include <unordered_set>

#include "manifest/ManifestObjects.h"

InstalledFiles InstalledFiles::of(const Manifest& installed) {
    InstalledFiles held;
    held.files.reserve(installed.files.size());
    for (const Manifest::File& file : installed.files)
        held.admit(file);
    return held;
}

void InstalledFiles::admit(const Manifest::File& file) {
    files.insert_or_assign(file.path, &file);
    contents.try_emplace(file.sha256, &file);
    if (!file.chunks)
        return;
    std::int64_t offset = 0;
    for (const Manifest::Piece& piece : *file.chunks) {
        chunks.try_emplace(piece.sha256, file.path, offset);
        offset += piece.size;
    }
}

bool InstalledFiles::has(const Manifest::File& file) const {
    auto it = files.find(file.path);
    return it != files.end() && it->second->sha256 == file.sha256;
}

DownloadPlan DownloadPlan::of(const Manifest& latest, const InstalledFiles& installed,
                              const std::function<bool(const std::string&)>& staged,
                              const PatchChoice& patches) {
    DownloadPlan plan;
    std::unordered_map<std::string_view, std::size_t> byDigest;
    auto add = [&](const DownloadPlan::Job& job) {
        auto [it, inserted] = byDigest.try_emplace(*job.sha256, plan.jobs.size());
        if (inserted)
            plan.jobs.push_back(job);
        else if (!plan.jobs[it->second].patch)
            plan.jobs[it->second] = job; // the last piece that names a digest sets its flags
    };
    // The patches to each file's content from content a player may have installed.
    std::unordered_multimap<std::string_view, const Manifest::Patch*> patchesTo;
    if (patches.use && latest.patches)
        for (const Manifest::Patch& patch : *latest.patches)
            if (patch.size > 0 && installed.contents.contains(patch.base) &&
                !(patches.refused && patches.refused(patch.sha256)))
                patchesTo.emplace(patch.target, &patch);
    std::unordered_set<std::string_view> patchedTargets;
    for (const Manifest::File& file : latest.files) {
        if (installed.has(file))
            continue;
        // Staged whole (kept from a bundle that was never swapped in), it needs no piece.
        if (takenWholeWhenStaged(file) && staged(file.sha256))
            continue;
        // Another file of the same content is patched already: this one is taken whole from staging.
        if (patchedTargets.contains(file.sha256))
            continue;
        std::int64_t objectsCost = 0;
        std::vector<ManifestObjects::Naming> needed;
        ManifestObjects::forEach(file, [&](const ManifestObjects::Naming& object) {
            const bool held = file.chunks && installed.chunks.contains(object.sha256);
            if (held || staged(object.sha256))
                return;
            needed.push_back(object);
            if (!byDigest.contains(object.sha256))
                objectsCost += object.packed;
        });
        // The cheapest patch on the wire, if it is cheaper than the objects.
        const Manifest::Patch* best = nullptr;
        std::int64_t bestCost = objectsCost;
        const auto [first, last] = patchesTo.equal_range(file.sha256);
        for (auto it = first; it != last; ++it) {
            const Manifest::Patch& patch = *it->second;
            const std::int64_t cost =
                staged(patch.sha256) || byDigest.contains(patch.sha256) ? 0 : patch.size;
            if (cost < bestCost) {
                best = &patch;
                bestCost = cost;
            }
        }
        if (!best) {
            for (const ManifestObjects::Naming& object : needed)
                add({&object.sha256, object.size, object.deflate, object.packed});
            continue;
        }
        if (!staged(best->sha256))
            add({&best->sha256, best->size, false, best->size, true});
        plan.patched.push_back({&file, best, installed.contents.at(best->base)});
        patchedTargets.insert(file.sha256);
    }
    std::stable_sort(
        plan.jobs.begin(), plan.jobs.end(),
        [](const DownloadPlan::Job& a, const DownloadPlan::Job& b) { return a.packed > b.packed; });
    std::stable_sort(plan.patched.begin(), plan.patched.end(),
                     [](const Patching& a, const Patching& b) { return a.file->size > b.file->size; });
    for (const DownloadPlan::Job& job : plan.jobs) {
        plan.total += job.packed;
        plan.content += job.size;
    }
    return plan;
}
