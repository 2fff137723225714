#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "manifest/Manifest.h"
#include "manifest/UpdatePlan.h"
#include "updater/BuildVerify.h"

// The installed build on disk as the files an update can take (InstalledFiles), trusted from its
// manifest: a file is admitted when it exists with the recorded size; its content is never read
// here (a repair hands in what its verification read). The indexes point into the manifest it keeps, so it is
// neither copied nor moved.
class OldBuild : public InstalledFiles {
public:
    // With `verified` (a repair's verification of the bundle at `at` against `installed`), only the
    // files whose content verified are admitted, and of the others with pieces, each piece that
    // verified at its place in the file: a repair reads it from there instead of fetching it.
    OldBuild(std::optional<Manifest> installed, std::filesystem::path at,
             const BuildCheck* verified = nullptr);
    OldBuild(const OldBuild&) = delete;
    OldBuild& operator=(const OldBuild&) = delete;

    // The admitted file at that path, on disk with the permissions its record gives it, so that the
    // new build can take it as it is (a second name) when it wants the same.
    bool sameMode(const Manifest::File& file) const;

    std::filesystem::path root;
    // Admitted files whose permissions on disk aren't those of their record (usually none).
    std::unordered_set<std::string_view> modeChanged;

private:
    // The pieces that verified of the files that didn't, each at its place in its file.
    void admitIntactPieces(const BuildCheck& verified);

    std::optional<Manifest> record_;
};
