#include "manifest/UpdatePlan.h"

#include <algorithm>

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
                              const std::function<bool(const std::string&)>& staged) {
    DownloadPlan plan;
    std::unordered_map<std::string_view, std::size_t> byDigest;
    auto add = [&](const DownloadPlan::Job& job) {
        auto [it, inserted] = byDigest.try_emplace(*job.sha256, plan.jobs.size());
        if (inserted)
            plan.jobs.push_back(job);
        else
            plan.jobs[it->second] = job; // the last piece that names a digest sets its flags
    };
    for (const Manifest::File& file : latest.files) {
        if (installed.has(file))
            continue;
        // Staged whole (kept from a bundle that was never swapped in), it needs no piece.
        if (takenWholeWhenStaged(file) && staged(file.sha256))
            continue;
        ManifestObjects::forEach(file, [&](const ManifestObjects::Naming& object) {
            const bool held = file.chunks && installed.chunks.contains(object.sha256);
            if (!held && !staged(object.sha256))
                add({&object.sha256, object.size, object.deflate, object.packed});
        });
    }
    std::stable_sort(
        plan.jobs.begin(), plan.jobs.end(),
        [](const DownloadPlan::Job& a, const DownloadPlan::Job& b) { return a.packed > b.packed; });
    for (const DownloadPlan::Job& job : plan.jobs) {
        plan.total += job.packed;
        plan.content += job.size;
    }
    return plan;
}
