#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "manifest/Manifest.h"
#include "updater/GameHome.h"
#include "updater/OldBuild.h"

// Builds the new bundle beside the installed one (as the bundle name + ".new") from the installed
// build, staged objects and chunks; takes it to the disk and only then records it as pending; then
// swaps it in through "previous.app", records the manifest as "installed.json" and clears
// "previous.app" and staging. A bundle under another name (`replacing`, the installed record's
// "app"; empty when there is none) stays where it is; what an unfinished update left under that
// name + ".new" is cleared with them. Throws on the first failing step up to the
// swap; nothing is rolled back, and the installed bundle is untouched until the new one is
// complete and on the disk. What can't be cleared after the swap is left to a later run
// (updater/Leftovers.h). Runs off the interface thread: it takes seconds for a large build.
void assembleBuild(const Manifest& manifest, const GameHome& home, const OldBuild& old,
                   const std::string& replacing = {});

// The files with pieces whose whole content staging holds under their own digest (kept from a
// bundle that was never swapped in): they are taken whole instead of rebuilt. Digests borrowed from
// the manifest.
using StagedWhole = std::unordered_set<std::string_view>;
StagedWhole stagedWhole(const Manifest& manifest, const GameHome& home);

// The bytes that assembling `manifest` writes to disk beyond what is staged: files rebuilt from
// pieces, and the copies of files that can't be taken by a second name (all of them where the
// file system has no hard links). A clone may write less; it is not counted on.
std::int64_t bytesToWrite(const Manifest& manifest, const OldBuild& old, const StagedWhole& stagedWhole,
                          bool linksWork);

// Writes `files` and every folder of the tree at `root` (`root` included) out to the drive
// (FileSystem::writeOut), following no link: what the assembly does before the swap, where the file
// system wants a flush per file.
void flushTree(const std::filesystem::path& root, const std::vector<std::filesystem::path>& files);
