/*
 * Works out what players download to reach the live build and puts it into words. of() reads the
 * live manifest, has between() plan a first install and the updates from earlier builds, and
 * collects the rollout and the channels. text() then formats only what of() stored and reads
 * nothing from disk.
 */
#include "tools/publish/ReleaseReport.h"

#include <cstdio>

#include "manifest/ServerLayout.h"
#include "manifest/UpdatePlan.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ServerTree.h"
#include "transfer/Megabytes.h"

namespace fs = std::filesystem;

std::string megabytesText(std::int64_t bytes) {
    return Megabytes(bytes).toStdString();
}

// Only exactly 1 takes the singular, so 0 gives "0 objects".
std::string counted(std::int64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Plans the same download twice, with and without shortcuts, so the two halves of a row differ
// only by what patches and packs change.
ReleaseReport::Row ReleaseReport::between(const Manifest& installed, const Manifest& next) {
    // Counted as the launcher plans it; a report knows of no staging.
    const InstalledFiles files = InstalledFiles::of(installed);
    const auto nothingStaged = [](const std::string&) { return false; };
    const DownloadPlan plan = DownloadPlan::of(next, files, nothingStaged);
    Shortcuts shortcuts;
    shortcuts.patches = true;
    shortcuts.packs = true;
    const DownloadPlan patched = DownloadPlan::of(next, files, nothingStaged, shortcuts);
    // Filled by position: the fields of Row are all std::int64_t, so reordering them would still
    // compile and mix up the figures.
    return {installed.build, std::int64_t(plan.jobs.size()), plan.total, std::int64_t(patched.jobs.size()),
            patched.total};
}

ReleaseReport ReleaseReport::of(const fs::path& server) {
    const std::optional<std::string> json = ServerTree::readIfThere(server / ServerLayout::latest);
    if (!json)
        throw PublishError(server.string() + " has no " + std::string(ServerLayout::latest) +
                           ": nothing is published there.");
    // A ManifestFormatError from here leaves of(), unlike a channel's below: without a readable
    // live build there is nothing to report on.
    const Manifest live = Manifest::fromJSON(*json);
    ReleaseReport report;
    report.build = live.build;
    report.app = live.app;
    // An empty manifest stands for a player who has nothing installed.
    report.install = between(Manifest{}, live);
    report.patches = live.patches && !live.patches->empty();
    report.packs = live.packs && !live.packs->empty();
    report.rolloutBuild = live.rolloutBuild;
    report.rolloutPercent = live.rolloutPercent.value_or(0);
    for (const std::string& channel : ServerTree::channelsOnDisk(server)) {
        // The entry is made before the manifest is parsed, so a channel whose parsing throws stays
        // listed, without a build.
        std::optional<std::int64_t>& build = report.channels[channel];
        try {
            build = Manifest::fromJSON(
                        ServerTree::readIfThere(server / ServerLayout::channelLatest(channel)).value_or(""))
                        .build;
        } catch (const ManifestFormatError&) {
            // told as a channel whose manifest doesn't read
        }
    }
    const std::vector<std::int64_t> history = ServerTree::historyOnDisk(server);
    // Taken before the live build is filtered out: a history that holds only the live build still
    // counts as one, and text() words that case differently from no history.
    report.history = !history.empty();
    // Walks backwards, so `history` must be in ascending order for `updates` to come out newest
    // first.
    for (auto it = history.rbegin(); it != history.rend() && report.updates.size() < rows; ++it) {
        // Only lower builds can update to the live one: with build 12 live and a history of 8, 10,
        // 12 and 13, the rows are 10 and 8.
        if (*it >= live.build)
            continue;
        // A record that isn't there adds no row, and so doesn't use up one of the `rows` places.
        const std::optional<std::string> earlier =
            ServerTree::readIfThere(server / ServerLayout::historyManifest(*it));
        if (earlier)
            report.updates.push_back(between(Manifest::fromJSON(*earlier), live));
    }
    return report;
}

std::string ReleaseReport::text() const {
    std::string text = "What players download to reach build " + std::to_string(build) + " of " + app + ":\n";
    // Writes one row; a null `with` leaves out the second half. The widths line up the columns:
    // "from build 12" is padded from 13 to 18 characters. Text beyond the buffer is cut off.
    const auto line = [&text](const std::string& label, const Row& row, const char* with) {
        char buffer[240];
        std::snprintf(buffer, sizeof buffer, "  %-18s %12s in %s", label.c_str(),
                      megabytesText(row.bytes).c_str(), counted(row.objects, "object", "objects").c_str());
        text += buffer;
        if (with) {
            std::snprintf(buffer, sizeof buffer, "; with %s %s in %s", with,
                          megabytesText(row.patchedBytes).c_str(),
                          counted(row.patchedObjects, "object", "objects").c_str());
            text += buffer;
        }
        text += "\n";
    };
    // Packs serve first installs; an update shows them only where it takes one.
    for (const Row& row : updates) {
        // With packs listed but both plans equal, say 40 objects of the same total, the row
        // doesn't mention them. Listed patches are named in each update row, even where the
        // figures are equal.
        const bool packed = packs && (row.patchedObjects != row.objects || row.patchedBytes != row.bytes);
        line("from build " + std::to_string(row.from), row,
             patches  ? (packs ? "patches and packs" : "patches")
             : packed ? "packs"
                      : nullptr);
    }
    // A first install has no earlier file to patch, so only packs can shorten it.
    line("first install", install, packs ? "packs" : nullptr);
    if (!history)
        text += "  (This tree keeps no history of earlier builds: it was published before zirn-publish kept\n"
                "  one. Updates from earlier builds show here once later builds are published.)\n";
    else if (updates.empty())
        text += "  (No earlier build is in the history.)\n";
    // A rollout at 20 % leaves the live build "to the other players"; one halted at 0 leaves it
    // "to every player", and the next line tells of the halt.
    text +=
        "Builds players get:\n  Build " + std::to_string(build) +
        (rolloutBuild && rolloutPercent > 0 ? " to the other players (live)\n" : " to every player (live)\n");
    if (rolloutBuild)
        text += "  Build " + std::to_string(*rolloutBuild) +
                (rolloutPercent > 0
                     ? " to " + std::to_string(rolloutPercent) + " % of players (a staged rollout)\n"
                     : ": its staged rollout is halted, no new player takes it\n");
    for (const auto& [channel, channelBuild] : channels)
        text += channelBuild ? "  Build " + std::to_string(*channelBuild) + " on channel " + channel + "\n"
                             : "  Channel " + channel + ": " + ServerLayout::channelLatest(channel) +
                                   " isn't a manifest\n";
    return text;
}

// An empty list gives an empty text, since the separator goes in only once a number stands before
// it.
std::string buildsText(const std::vector<std::int64_t>& builds) {
    std::string text;
    for (const std::int64_t build : builds)
        text += (text.empty() ? "" : ", ") + std::to_string(build);
    return text;
}
