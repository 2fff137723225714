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
    // Content digest → the first admitted file with that content.
    std::unordered_map<std::string_view, const Manifest::File*> contents;
    // Digest → (path of an admitted file, offset of the piece in it).
    std::unordered_map<std::string_view, std::pair<std::string_view, std::int64_t>> chunks;
};

// What a download plan may take besides the files' own objects, where the manifest offers them.
struct Shortcuts {
    bool patches = false;
    bool packs = false;
    // Patches and packs that failed in this update (by their digest), not to be planned again.
    std::function<bool(const std::string& sha256)> refused;
};

// What an update downloads: the objects of the new build that neither the installed files nor
// staging can supply, once per digest, largest on the wire first (ties in the order the manifest
// names them), and the bytes they take on the wire. Where the manifest offers patches, each file
// comes the cheapest way on the wire: a patch from an installed file, else its missing objects;
// and where most of a pack's members are to be fetched, the pack comes instead of them.
struct DownloadPlan {
    // One object to fetch. The digest is borrowed from the manifest, which outlives the download,
    // so that a plan of many thousand objects copies no digest.
    struct Job {
        const std::string* sha256;
        std::int64_t size;
        bool deflate;
        std::int64_t packed;
        // A patch or a pack: when it fails, what it stands for can still be fetched object by object.
        enum class Kind : std::uint8_t { object, patch, pack };
        Kind kind = Kind::object;
        const Manifest::Pack* pack = nullptr; // a pack's members
    };
    // A file made by a patch from an installed file, once the patch is staged: its content goes to
    // staging under its own digest, and the file is taken whole from there.
    struct Patching {
        const Manifest::File* file;
        const Manifest::Patch* patch;
        const Manifest::File* base; // the installed file it starts from
    };
    std::vector<Job> jobs;
    std::vector<Patching> patched; // largest file first
    std::int64_t total = 0;        // packed bytes of every job
    std::int64_t content = 0;      // content bytes of every job

    // The plan to reach `latest` from `installed`; `staged` tells whether staging holds the complete
    // object of a digest. A digest named more than once is fetched as its last naming describes it.
    static DownloadPlan of(const Manifest& latest, const InstalledFiles& installed,
                           const std::function<bool(const std::string& sha256)>& staged,
                           const Shortcuts& shortcuts = {});
};

// Whether a file with pieces is taken whole where staging holds its whole content under its own
// digest (kept from a bundle that was never swapped in). A file of one piece or none is rebuilt as
// ever: its one piece is its whole content.
inline bool takenWholeWhenStaged(const Manifest::File& file) {
    return file.chunks && file.chunks->size() > 1;
}
