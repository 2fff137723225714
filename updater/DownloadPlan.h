#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/Manifest.h"
#include "updater/OldBuild.h"

// What an update downloads: the objects of the new build that neither the installed build nor
// staging can supply, once per digest, largest on the wire first (ties in the order the manifest
// names them), and the bytes they take on the wire.
struct DownloadPlan {
    // One object to fetch. The digest is borrowed from the manifest, which outlives the download,
    // so that a plan of many thousand objects copies no digest.
    struct Job {
        const std::string* sha256;
        std::int64_t size;
        bool deflate;
        std::int64_t packed;
    };
    std::vector<Job> jobs;
    std::int64_t total = 0;   // packed bytes of every job
    std::int64_t content = 0; // content bytes of every job
};

// Whether a file with pieces is taken whole where staging holds its whole content under its own
// digest (kept from a bundle that was never swapped in). A file of one piece or none is rebuilt as
// ever: its one piece is its whole content.
inline bool takenWholeWhenStaged(const Manifest::File& file) {
    return file.chunks && file.chunks->size() > 1;
}

// `staged` tells whether staging holds the complete object of a digest.
DownloadPlan planDownload(const Manifest& latest, const OldBuild& old,
                          const std::function<bool(const std::string& sha256)>& staged);
