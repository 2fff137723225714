#include "tools/publish/ReleaseReport.h"

#include <cstdio>
#include <map>
#include <set>

#include "tools/publish/PublishError.h"
#include "tools/publish/ServerTree.h"

namespace fs = std::filesystem;

std::string megabytesText(std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
    return text;
}

ReleaseReport::Row ReleaseReport::between(const Manifest& installed, const Manifest& next) {
    std::map<std::string, const std::string*> files;
    std::set<std::string> pieces;
    for (const Manifest::File& file : installed.files) {
        files.emplace(file.path, &file.sha256);
        if (file.chunks)
            for (const Manifest::Piece& piece : *file.chunks)
                pieces.insert(piece.sha256);
    }
    std::map<std::string, std::int64_t> jobs;
    for (const Manifest::File& file : next.files) {
        const auto there = files.find(file.path);
        if (there != files.end() && *there->second == file.sha256)
            continue;
        if (!file.chunks) {
            jobs.emplace(file.sha256, file.packed);
            continue;
        }
        for (const Manifest::Piece& piece : *file.chunks)
            if (!pieces.contains(piece.sha256))
                jobs.emplace(piece.sha256, piece.packed);
    }
    Row row{installed.build, std::int64_t(jobs.size()), 0};
    for (const auto& [sha256, packed] : jobs)
        row.bytes += packed;
    return row;
}

ReleaseReport ReleaseReport::of(const fs::path& server) {
    const std::optional<std::string> json =
        ServerTree::readIfThere(ServerTree::macOf(server) / "latest.json");
    if (!json)
        throw PublishError(server.string() + " has no mac/latest.json: nothing is published there.");
    const Manifest live = Manifest::fromJSON(*json);
    ReleaseReport report;
    report.build = live.build;
    report.app = live.app;
    report.install = between(Manifest{}, live);
    const std::vector<std::int64_t> history = ServerTree::historyOnDisk(server);
    report.history = !history.empty();
    for (auto it = history.rbegin(); it != history.rend() && report.updates.size() < rows; ++it) {
        if (*it >= live.build)
            continue;
        const std::optional<std::string> earlier =
            ServerTree::readIfThere(server / ServerTree::historyName(*it, ".json"));
        if (earlier)
            report.updates.push_back(between(Manifest::fromJSON(*earlier), live));
    }
    return report;
}

std::string ReleaseReport::text() const {
    std::string text = "What players download to reach build " + std::to_string(build) + " of " + app + ":\n";
    const auto line = [&text](const std::string& label, const Row& row) {
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, "  %-18s %12s in %lld object%s\n", label.c_str(),
                      megabytesText(row.bytes).c_str(), static_cast<long long>(row.objects),
                      row.objects == 1 ? "" : "s");
        text += buffer;
    };
    for (const Row& row : updates)
        line("from build " + std::to_string(row.from), row);
    line("first install", install);
    if (!history)
        text += "  (This tree keeps no history of earlier builds: it was published before zirn-publish kept\n"
                "  one. Updates from earlier builds show here once later builds are published.)\n";
    else if (updates.empty())
        text += "  (No earlier build is in the history.)\n";
    return text;
}
