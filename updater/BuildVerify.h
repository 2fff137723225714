#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "manifest/Manifest.h"
#include "transfer/Meter.h"

// One thing wrong with an installed bundle, measured against its record.
struct BuildProblem {
    enum class Kind {
        missing,       // a file of the build isn't there
        damaged,       // its content isn't what was published
        unreadable,    // it can't be read (`reason` says why)
        wrongMode,     // executable where it shouldn't be, or the other way round
        notAFile,      // a folder or a link where a file should be
        linkMissing,   // a link of the build isn't there
        linkElsewhere, // it points somewhere else
        notALink,      // a file or a folder where a link should be
        folderMissing, // a folder of the build isn't there
        notAFolder,    // something else where a folder should be
        extra,         // something the build doesn't name
    };
    Kind kind;
    std::string path; // relative to the bundle
    std::string reason;
    bool operator==(const BuildProblem&) const = default;
};

// How far a verification has come; the verifying threads add, anyone reads.
struct VerifyProgress {
    explicit VerifyProgress(std::int64_t totalBytes) : bytes(totalBytes) {}
    std::atomic<std::int64_t> files{0};
    Meter bytes;
};

struct BuildCheck {
    std::vector<BuildProblem> problems; // the record's order: folders, files, links; then extras
    // By the index of the record's files: whether its content is the published one (its mode may
    // still be wrong). Only these may serve a repair or an update.
    std::vector<bool> intact;
    // By the same index, for a file with pieces whose content isn't the published one: which of its
    // pieces verified where the record places them (a repair reads those from the file instead of
    // fetching them). Empty for every other file.
    std::vector<std::vector<bool>> intactPieces;
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

// The bytes a verification of `record` reads.
std::int64_t contentBytes(const Manifest& record);

// Checks every folder, file and link of `record` in `bundle` by content, and finds what the build
// doesn't name; changes nothing. A file whose pieces make up all of it is checked piece by piece in
// the same one pass (whole when every piece verifies), so that a damaged one still tells which of
// its pieces are right. Files are hashed on `threads` threads, largest first, with reads
// of `block` bytes; memory stays at one block per thread whatever the file sizes. 64 KiB: the block
// the kernel copies into stays in the core's cache while it is hashed; 1 MiB blocks spilled out of
// it and tripled the time spent copying (bench/run.sh repair: 1.3x the openssl floor against 0.85x).
BuildCheck verifyBuild(const Manifest& record, const std::filesystem::path& bundle, VerifyProgress& progress,
                       unsigned threads, std::size_t block = 64 << 10);
