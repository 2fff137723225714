#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/Manifest.h"

// What players download to reach a build: from each of the newest earlier builds in the history,
// and for a first install, with and without the build's patches and packs; then which builds
// players get: the live one, a staged rollout's and each channel's.
struct ReleaseReport {
    struct Row {
        std::int64_t from = 0; // the build a player has
        std::int64_t objects = 0;
        std::int64_t bytes = 0;
        // The same by a launcher that takes the patches and packs the build lists: patches, packs
        // and objects, each one request.
        std::int64_t patchedObjects = 0;
        std::int64_t patchedBytes = 0;
    };

    std::int64_t build = 0;
    std::string app;
    std::vector<Row> updates;                 // newest first
    Row install;                              // `from` unused
    bool history = true;                      // false: the tree keeps no history of earlier builds
    bool patches = false;                     // the build lists patches
    bool packs = false;                       // the build lists packs
    std::optional<std::int64_t> rolloutBuild; // the build a staged rollout offers
    std::int64_t rolloutPercent = 0;          // to this share of players (0: halted)
    // Each channel's build by the channel's name; nothing when its manifest doesn't read.
    std::map<std::string, std::optional<std::int64_t>> channels;

    static constexpr std::size_t rows = 5;

    // The objects a launcher with `installed` fetches to reach `next`, as it plans them
    // (DownloadPlan::of) with every file of `installed` in place and nothing staged, without
    // patches and packs and with them.
    static Row between(const Manifest& installed, const Manifest& next);
    // The report for the live build of SERVERDIR. Throws PublishError when nothing is live there.
    static ReleaseReport of(const std::filesystem::path& server);

    std::string text() const;
};

// "812 MB", "1.5 GB": a size as the launcher writes it (Megabytes, transfer/), so that the studio
// and its players read the same figure for the same bundle.
std::string megabytesText(std::int64_t bytes);

// "3, 4, 5": build numbers as a list.
std::string buildsText(const std::vector<std::int64_t>& builds);

// "1 file", "2 files": a count with the word that agrees with it.
std::string counted(std::int64_t n, std::string_view one, std::string_view many);
