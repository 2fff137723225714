/*
 * Works out what an update must fetch. InstalledFiles indexes the build already present;
 * DownloadPlan::of walks the new build's files, skips what is installed or staged, and picks a
 * patch or the missing objects for each remaining file. takePacks then swaps groups of planned
 * objects for packs, and only after that are the jobs sorted and summed. Jobs, patchings and
 * indexes hold pointers and views into the two manifests, so both must stay alive and unchanged
 * while the plan is used.
 */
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
    // The keys are views of the manifest's own strings, so nothing is copied here.
    files.insert_or_assign(file.path, &file);
    contents.try_emplace(file.sha256, &file);
    if (!file.chunks)
        return;
    // Pieces lie one after another, so each starts where the sizes before it end: sizes 100, 50
    // and 70 give offsets 0, 100 and 150.
    std::int64_t offset = 0;
    for (const Manifest::Piece& piece : *file.chunks) {
        chunks.try_emplace(piece.sha256, file.path, offset);
        offset += piece.size;
    }
}

bool InstalledFiles::has(const Manifest::File& file) const {
    // Both path and digest must match. The same content under another path doesn't count here,
    // though its pieces can still be found through `chunks`.
    auto it = files.find(file.path);
    return it != files.end() && it->second->sha256 == file.sha256;
}

namespace {

// A pack comes instead of its members where at least two of them and at least half of its bytes
// are to be fetched: one request instead of many, for a few bytes more. A pack whose members don't
// add up to its size is passed over.
void takePacks(DownloadPlan& plan, const std::vector<Manifest::Pack>& packs,
               const std::unordered_map<std::string_view, std::size_t>& byDigest,
               const std::function<bool(const std::string&)>& refused) {
    using Job = DownloadPlan::Job;
    // Indexed like plan.jobs; true once a pack stands in for that job.
    std::vector<bool> taken(plan.jobs.size());
    std::vector<Job> packJobs;
    for (const Manifest::Pack& pack : packs) {
        if (refused(pack.sha256))
            continue;
        std::int64_t sum = 0, wanted = 0, content = 0;
        bool sound = true;
        std::vector<std::size_t> members;
        for (const Manifest::Piece& member : pack.members) {
            // `sum` is tested before this member is added, so a total that has already passed the
            // pack's size marks it unsound. Negative sizes do the same and are added as zero.
            sound = sound && member.packed >= 0 && member.size >= 0 && sum <= pack.size;
            sum += std::max<std::int64_t>(member.packed, 0);
            content += std::max<std::int64_t>(member.size, 0);
            const auto it = byDigest.find(member.sha256);
            // A job claimed by an earlier pack is not counted again, so no object is replaced
            // twice.
            if (it == byDigest.end() || taken[it->second])
                continue;
            const Job& job = plan.jobs[it->second];
            // The pack carries the member as the server stores it, so it can replace the job only
            // if form and packed size agree. Patch jobs stay as they are.
            if (job.kind == Job::Kind::object && job.deflate == member.deflate &&
                job.packed == member.packed) {
                members.push_back(it->second);
                wanted += member.packed;
            }
        }
        // Of a 100-byte pack with members of 30, 25 and 45, wanting the first two gives 55 * 2 =
        // 110, so the pack is taken. One wanted member is never enough, however large.
        if (!sound || sum != pack.size || members.size() < 2 || wanted * 2 < pack.size)
            continue;
        for (const std::size_t member : members)
            taken[member] = true;
        packJobs.push_back({&pack.sha256, content, false, pack.size, Job::Kind::pack, &pack});
    }
    // Closes the gaps in place, keeping the order. From here on the positions in byDigest no
    // longer match plan.jobs.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < plan.jobs.size(); ++i)
        if (!taken[i])
            plan.jobs[kept++] = plan.jobs[i];
    plan.jobs.resize(kept);
    plan.jobs.insert(plan.jobs.end(), packJobs.begin(), packJobs.end());
}

} // namespace

DownloadPlan DownloadPlan::of(const Manifest& latest, const InstalledFiles& installed,
                              const std::function<bool(const std::string&)>& staged,
                              const Shortcuts& shortcuts) {
    DownloadPlan plan;
    // Digest to position in plan.jobs. The positions hold because jobs are only appended or
    // overwritten until takePacks runs.
    std::unordered_map<std::string_view, std::size_t> byDigest;
    auto add = [&](const DownloadPlan::Job& job) {
        auto [it, inserted] = byDigest.try_emplace(*job.sha256, plan.jobs.size());
        if (inserted)
            plan.jobs.push_back(job);
        else if (plan.jobs[it->second].kind == Job::Kind::object)
            plan.jobs[it->second] = job; // the last piece that names a digest sets its flags
    };
    // The patches to each file's content from content a player may have installed.
    std::unordered_multimap<std::string_view, const Manifest::Patch*> patchesTo;
    const auto refused = [&](const std::string& sha256) {
        // An empty std::function would throw when called, so an unset `refused` means that nothing
        // is refused.
        return shortcuts.refused && shortcuts.refused(sha256);
    };
    // Only patches whose base content is installed get in, which is why contents.at(best->base)
    // below always finds its file.
    if (shortcuts.patches && latest.patches)
        for (const Manifest::Patch& patch : *latest.patches)
            if (patch.size > 0 && installed.contents.contains(patch.base) && !refused(patch.sha256))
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
            // Only a file with pieces can draw on installed pieces; one stored whole is looked for
            // in staging alone.
            const bool held = file.chunks && installed.chunks.contains(object.sha256);
            if (held || staged(object.sha256))
                return;
            needed.push_back(object);
            // An object already planned for an earlier file adds nothing to the cost of this one.
            if (!byDigest.contains(object.sha256))
                objectsCost += object.packed;
        });
        // The cheapest patch on the wire, if it is cheaper than the objects.
        const Manifest::Patch* best = nullptr;
        // A patch must be strictly cheaper; a tie goes to the objects. With 500 bytes of objects
        // missing, patches of 450 and 120 bytes leave the one of 120. When nothing is missing the
        // cost is 0 and no patch can win.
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
        // A staged patch needs no download, but the file is still listed as patched so that it
        // gets built.
        if (!staged(best->sha256))
            add({&best->sha256, best->size, false, best->size, Job::Kind::patch});
        plan.patched.push_back({&file, best, installed.contents.at(best->base)});
        patchedTargets.insert(file.sha256);
    }
    // Must come before the sort, because byDigest refers to jobs by position.
    if (shortcuts.packs && latest.packs)
        takePacks(plan, *latest.packs, byDigest, refused);
    std::stable_sort(
        plan.jobs.begin(), plan.jobs.end(),
        [](const DownloadPlan::Job& a, const DownloadPlan::Job& b) { return a.packed > b.packed; });
    std::stable_sort(plan.patched.begin(), plan.patched.end(),
                     [](const Patching& a, const Patching& b) { return a.file->size > b.file->size; });
    // Summed last, so a pack counts once with its whole size and the objects it replaced don't
    // count.
    for (const DownloadPlan::Job& job : plan.jobs) {
        plan.total += job.packed;
        plan.content += job.size;
    }
    return plan;
}
