#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "manifest/Manifest.h"

// What a player's side already holds of a build it updates to: the files of the build it has, by
// path, and the pieces those files hold, by digest. The indexes point into that build's manifest,
// which must outlive them.
class InstalledFiles {
public:
    // Every file of `installed`, each taken as there.
    static InstalledFiles of(const Manifest& installed);

    // Takes `file` as there: a later entry for a path replaces an earlier one, and a piece is found
    // in the first file that holds it.
    void admit(const Manifest::File& file);

    // The file at this path with this digest is there.
    bool has(const Manifest::File& file) const;

    std::unordered_map<std::string_view, const Manifest::File*> files;
    // Digest → (path of an admitted file, offset of the piece in it).
    std::unordered_map<std::string_view, std::pair<std::string_view, std::int64_t>> chunks;
};

// What an update downloads: the objects of the new build that neither the installed files nor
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

    // The plan to reach `latest` from `installed`; `staged` tells whether staging holds the complete
    // object of a digest. A digest named more than once is fetched as its last naming describes it.
    static DownloadPlan of(const Manifest& latest, const InstalledFiles& installed,
                           const std::function<bool(const std::string& sha256)>& staged);
};

// Whether a file with pieces is taken whole where staging holds its whole content under its own
// digest (kept from a bundle that was never swapped in). A file of one piece or none is rebuilt as
// ever: its one piece is its whole content.
inline bool takenWholeWhenStaged(const Manifest::File& file) {
    return file.chunks && file.chunks->size() > 1;
}
