#include "updater/Assembly.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "manifest/LauncherError.h"
#include "manifest/Sha256.h"
#include "manifest/UpdatePlan.h"
#include "platform/ActivityLog.h"
#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "updater/Background.h"
#include "updater/BundleFiles.h"
#include "updater/CrashPoint.h"
#include "updater/Leftovers.h"
#include "updater/OldBuild.h"
#include "updater/RemoveTree.h"
#include "updater/Swap.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;

namespace {

void createDirectories(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        FileIO::fail("create the folder", dir, error.value());
}

// Pieces pass through memory in blocks of this size: it bounds the assembly's memory whatever the
// chunk sizes.
constexpr std::size_t pieceBlock = 256 * 1024;

// A rebuilt file's data is sent on to the disk every this many bytes.
constexpr std::int64_t writeBackStep = 8 << 20;

// Writes the file piece by piece through one handle, hashing it all.
void buildFromPieces(const Manifest::File& file, const fs::path& dest, const GameHome& home,
                     const OldBuild& old, std::vector<char>& buffer) {
    const FileIO::Descriptor out = FileIO::Descriptor::replace(dest);
    Sha256 hasher;
    std::int64_t unflushed = 0;
    const auto append = [&](const char* data, std::size_t size) {
        hasher.update(data, size);
        FileIO::writeAll(out, std::string_view(data, size), dest);
        // Written back while the rest is built; the flush before the swap then waits for less.
        if ((unflushed += std::int64_t(size)) >= writeBackStep) {
            FileSystem::startFlush(out.fd());
            unflushed = 0;
        }
    };
    for (const Manifest::Piece& piece : *file.chunks) {
        const fs::path staged = home.staged(piece.sha256);
        if (FileIO::exists(staged)) {
            FileIO::readInBlocks(staged, 0, -1, buffer, append);
        } else if (auto it = old.chunks.find(piece.sha256); it != old.chunks.end()) {
            FileIO::readInBlocks(old.root / it->second.first, it->second.second, piece.size, buffer, append);
        } else {
            throw LauncherError(Wording::buildFileMissing());
        }
    }
    if (hasher.finishHex() != file.sha256)
        throw LauncherError(Wording::buildFileDamaged());
    FileSystem::startFlush(out.fd());
}

// How many files of the new build are the staged object of each digest, whole: files that travel
// whole, and files with pieces whose whole content staging holds (kept from an unfinished bundle).
using WholeUses = std::unordered_map<std::string_view, int>;

WholeUses wholeUses(const Manifest& manifest, const OldBuild& old, const StagedWhole& stagedWhole) {
    WholeUses uses;
    for (const Manifest::File& file : manifest.files)
        if (!old.has(file) && (!file.chunks || stagedWhole.contains(file.sha256)))
            ++uses[file.sha256];
    return uses;
}

// How a file of the new build gets into the new bundle.
enum class Placement {
    unchangedLinked, // the installed file, unchanged and wanted with its permissions: a second name
    unchangedCopied, // the installed file, wanted with other permissions: a clone or a copy
    rebuilt,         // written from its pieces
    stagedLinked,    // the staged object that this file alone uses: a second name
    stagedCopied,    // a staged object that several files use: a clone or a copy each
};

Placement placementOf(const Manifest::File& file, const OldBuild& old, const WholeUses& uses) {
    if (old.has(file))
        return old.sameMode(file) ? Placement::unchangedLinked : Placement::unchangedCopied;
    if (file.chunks && !uses.contains(file.sha256))
        return Placement::rebuilt;
    return uses.at(file.sha256) == 1 ? Placement::stagedLinked : Placement::stagedCopied;
}

void setMode(const Manifest::File& file, const fs::path& dest) {
    if (::chmod(dest.c_str(), file.executable ? 0755 : 0644) != 0)
        FileIO::fail("set permissions of", dest, errno);
}

// What placing a file did, for what must be flushed before the swap.
enum class Placed : unsigned char {
    secondName, // a second name of an installed file: on disk already
    cloned,     // a clone of an installed file: its data is on disk, its own entry is not
    written,    // data written (or a staged object's, which was never flushed)
};

// Places one file. `clones` is cleared the first time the file system turns a clone down, so that
// no more are tried.
Placed placeFile(const Manifest::File& file, const fs::path& bundle, const GameHome& home,
                 const OldBuild& old, const WholeUses& uses, std::vector<char>& buffer,
                 std::atomic<bool>& clones) {
    const fs::path dest = bundle / file.path;
    const fs::path installed = old.root / file.path;
    const fs::path staged = home.staged(file.sha256);
    switch (placementOf(file, old, uses)) {
    case Placement::unchangedLinked:
        // Nothing is ever done to the installed bundle through the new name: its permissions are
        // already the ones wanted. A clone is a file of its own, so it goes first where offered.
        if (clones) {
            const int error = FileSystem::clone(installed, dest);
            if (error == 0) {
                setMode(file, dest);
                return Placed::cloned;
            }
            if (error == EOPNOTSUPP || error == ENOTTY || error == EINVAL || error == EXDEV ||
                error == ENOSYS)
                clones = false;
        }
        if (BundleFiles::link(installed, dest))
            return Placed::secondName;
        BundleFiles::copy(installed, dest);
        break;
    case Placement::unchangedCopied:
        BundleFiles::copy(installed, dest);
        break;
    case Placement::rebuilt:
        buildFromPieces(file, dest, home, old, buffer);
        break;
    case Placement::stagedLinked:
    case Placement::stagedCopied:
        if (!FileIO::exists(staged))
            throw LauncherError(Wording::buildFileMissing());
        // An object that only this file uses becomes the file by a second name; staging keeps it
        // until the end, for a later attempt if this one fails. Files that share an object get
        // copies, so that each stays a file of its own.
        if (placementOf(file, old, uses) == Placement::stagedCopied || !BundleFiles::link(staged, dest)) {
            BundleFiles::copy(staged, dest);
        } else if (const FileIO::Descriptor linked = FileIO::Descriptor::openForReading(dest)) {
            FileSystem::startFlush(linked.fd());
        }
        break;
    }
    setMode(file, dest);
    return Placed::written;
}

} // namespace

namespace {

// Writes out each (path, is a folder) entry. Eight at a time: each waits for the disk, and writes
// that wait together are joined (20 folders of a new bundle: 4 ms at eight at a time, 6-10 ms one
// or two at a time, here).
void writeOutAll(const std::vector<std::pair<fs::path, bool>>& entries) {
    forEachInParallel(entries.size(), 8, [&](std::size_t i, unsigned) {
        const auto& [path, directory] = entries[i];
        const FileIO::Descriptor handle =
            directory ? FileIO::Descriptor::openDirectory(path) : FileIO::Descriptor::openForReading(path);
        if (const int error = FileSystem::writeOut(handle.fd()))
            FileIO::fail("write", path, error);
    });
}

} // namespace

void flushTree(const fs::path& root, const std::vector<fs::path>& files) {
    std::vector<std::pair<fs::path, bool>> entries; // (path, is a folder)
    for (const fs::path& file : files)
        entries.emplace_back(file, false);
    std::error_code error;
    // The kind of each entry comes with the listing: asking for it again would cost a query per
    // file (5 ms for 1,200 files here).
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if (!it->is_symlink() && it->is_directory())
            entries.emplace_back(it->path(), true);
    if (error)
        FileIO::fail("read the folder", root, error.value());
    entries.emplace_back(root, true);
    writeOutAll(entries);
}

namespace {

// Places every file of the manifest. Files are independent of each other, so the calling thread
// and a helper per core beyond the first work at once. Files that become second names are taken a
// folder at a time, since two threads adding names to one folder wait on each other; the others are
// taken one by one, so that hashing the rebuilt files keeps every core busy. Returns the files it wrote,
// which the swap must make durable.
struct PlacedFiles {
    std::vector<fs::path> written;
    std::vector<fs::path> cloned;
};

PlacedFiles placeFiles(const Manifest& manifest, const fs::path& building, const GameHome& home,
                       const OldBuild& old, const StagedWhole& stagedWhole) {
    const WholeUses uses = wholeUses(manifest, old, stagedWhole);
    const std::size_t count = manifest.files.size();
    const auto folderOf = [](std::string_view path) {
        const std::size_t slash = path.rfind('/');
        return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    };
    // Each folder is made once, before any file goes in.
    std::unordered_set<std::string_view> folders;
    for (const Manifest::File& file : manifest.files)
        if (const std::string_view folder = folderOf(file.path);
            !folder.empty() && folders.insert(folder).second)
            createDirectories(building / folder);

    // Two entries for one path must be placed in manifest order, so such a manifest gets one thread.
    std::unordered_set<std::string_view> paths;
    bool repeated = false;
    for (const Manifest::File& file : manifest.files)
        repeated = repeated || !paths.insert(file.path).second;
    const unsigned threads = repeated ? 1 : coreThreads();
    std::vector<std::vector<std::size_t>> groups;
    std::unordered_map<std::string_view, std::size_t> groupOfFolder; // second names, by folder
    for (std::size_t i = 0; i < count; ++i) {
        const Placement placement = placementOf(manifest.files[i], old, uses);
        if (repeated && !groups.empty()) {
            groups.front().push_back(i);
        } else if (!repeated &&
                   (placement == Placement::unchangedLinked || placement == Placement::stagedLinked)) {
            const auto [at, added] =
                groupOfFolder.try_emplace(folderOf(manifest.files[i].path), groups.size());
            if (added)
                groups.emplace_back();
            groups[at->second].push_back(i);
        } else {
            groups.push_back({i});
        }
    }

    // One buffer per thread, reused for every file it rebuilds.
    std::vector<std::vector<char>> buffers(threads, std::vector<char>(pieceBlock));
    std::atomic<bool> clones{true}; // the file system may still make clones
    std::vector<Placed> placed(count, Placed::secondName);
    forEachGroupInParallel(groups, threads, [&](std::size_t i, unsigned thread) {
        placed[i] = placeFile(manifest.files[i], building, home, old, uses, buffers[thread], clones);
        if (i == count / 2)
            crashPoint("assembling");
    });
    PlacedFiles files;
    for (std::size_t i = 0; i < count; ++i)
        if (placed[i] == Placed::written)
            files.written.push_back(building / manifest.files[i].path);
        else if (placed[i] == Placed::cloned)
            files.cloned.push_back(building / manifest.files[i].path);
    return files;
}

} // namespace

StagedWhole stagedWhole(const Manifest& manifest, const GameHome& home) {
    StagedWhole whole;
    for (const Manifest::File& file : manifest.files)
        if (takenWholeWhenStaged(file) && FileIO::exists(home.staged(file.sha256)))
            whole.insert(file.sha256);
    return whole;
}

std::int64_t bytesToWrite(const Manifest& manifest, const OldBuild& old, const StagedWhole& stagedWhole,
                          bool linksWork) {
    const WholeUses uses = wholeUses(manifest, old, stagedWhole);
    std::int64_t bytes = 0;
    for (const Manifest::File& file : manifest.files) {
        const Placement placement = placementOf(file, old, uses);
        const bool linked = placement == Placement::unchangedLinked || placement == Placement::stagedLinked;
        if (!linked || !linksWork)
            bytes += file.size;
    }
    return bytes;
}

namespace {

// Takes every file and folder of the new bundle to the disk, the way that costs least on the file
// system of the home, and waits until it is there.
void makeDurable(const GameHome& home, const fs::path& building, const PlacedFiles& placed) {
    const FileSystem::Volume volume = FileSystem::volumeOf(home.root());
    if (volume.networked) {
        // On the terminal of an unattended run, and in the log.
        static bool told = false;
        if (!told) {
            const std::string note = Wording::networkedHome(home.root());
            std::fprintf(stderr, "%s\n", note.c_str());
            ActivityLog::write(note);
        }
        told = true;
    }
    if (volume.durability == FileSystem::Durability::barrierOnly) {
        // What staging holds is in the new bundle now, and gone after the swap: removed first, its
        // data is never written, where the barrier would write it out with the bundle's (a first
        // install's pieces, as much again as the game). A later attempt takes the bundle's files.
        removeTree(home.staging());
        const std::optional<FileIO::Descriptor> root = FileIO::Descriptor::tryOpenDirectory(home.root());
        if (root && FileSystem::barrier(root->fd()) == 0)
            return;
        // No barrier here after all: the files and folders one by one.
    }
    if (volume.durability == FileSystem::Durability::writtenThenCommit) {
        // The data written, each file; then the names (clones, links, folders) at once.
        std::vector<std::pair<fs::path, bool>> written;
        for (const fs::path& file : placed.written)
            written.emplace_back(file, false);
        writeOutAll(written);
        const std::optional<FileIO::Descriptor> root = FileIO::Descriptor::tryOpenDirectory(home.root());
        if (root && FileSystem::commitNames(root->fd()) == 0)
            return;
        // No commit here after all: the clones and folders one by one too.
    }
    // The installed files taken by second names are on disk already; clones share their data, but
    // their own entries are new. Files written out before a commit that failed aren't again.
    std::vector<fs::path> files = placed.cloned;
    if (volume.durability != FileSystem::Durability::writtenThenCommit)
        files.insert(files.end(), placed.written.begin(), placed.written.end());
    flushTree(building, files);
    if (volume.durability == FileSystem::Durability::eachFileThenBarrier) {
        const FileIO::Descriptor root = FileIO::Descriptor::openDirectory(home.root());
        if (const int error = FileSystem::barrier(root.fd()))
            FileIO::fail("write", building, error);
    }
}

} // namespace

void assembleBuild(const Manifest& manifest, const GameHome& home, const OldBuild& old,
                   const std::string& replacing) {
    const fs::path bundle = home.bundle(manifest.app);
    const fs::path building = home.building(manifest.app);

    removeTree(building);
    createDirectories(building);
    for (const std::string& dir : manifest.directories)
        createDirectories(building / dir);

    const PlacedFiles placed = placeFiles(manifest, building, home, old, stagedWhole(manifest, home));

    // Links come last, so nothing above can write through one.
    for (const Manifest::Link& link : manifest.links)
        if (::symlink(link.target.c_str(), (building / link.path).c_str()) != 0)
            FileIO::fail("create the link", building / link.path, errno);

    // The pending record says that the new bundle is complete, and a crash recovery finishes the
    // swap from it: so every file and folder of the bundle is on the disk, all flushes ended, before
    // the record is even begun. Written beside them, it could reach the disk first (a power cut then
    // left a record of a bundle whose files were empty).
    crashPoint("assembled");
    makeDurable(home, building, placed);
    crashPoint("flushed");
    // A bundle under another name stays where it is, beside the new one; what an unfinished update
    // left under that name + ".new" is listed first, and removed whenever a run can.
    if (!replacing.empty() && replacing != manifest.app && FileIO::exists(home.building(replacing)))
        noteLeftover(home, replacing);
    const fs::path pending = home.pendingRecord();
    FileIO::replaceAtomically(
        pending, GameHome::writing(pending),
        [&](const std::function<void(std::string_view)>& write) { manifest.writeJSON(write); });
    crashPoint("pending-recorded");
    swapIn(home, manifest.app);

    removeLeftover(home.previous());
    removeLeftovers(home, false);
    removeLeftover(home.staging());
}
