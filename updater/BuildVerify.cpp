#include "updater/BuildVerify.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <numeric>
#include <unordered_set>

#include <sys/stat.h>
#include <unistd.h>

#include "manifest/Sha256.h"
#include "platform/FileIO.h"
#include "updater/Background.h"
#include "updater/ContentHash.h"

namespace fs = std::filesystem;
using Kind = BuildProblem::Kind;

std::int64_t contentBytes(const Manifest& record) {
    std::int64_t bytes = 0;
    for (const Manifest::File& file : record.files)
        bytes += std::max<std::int64_t>(file.size, 0);
    return bytes;
}

namespace {

// Whether the pieces of `file` make up exactly its content: then the file is the published one when
// every piece verifies, and one hash pass over it tells that and which pieces are right.
bool piecesMakeTheFile(const Manifest::File& file) {
    if (!file.chunks || file.chunks->empty())
        return false;
    std::int64_t total = 0;
    for (const Manifest::Piece& piece : *file.chunks)
        total += piece.size;
    return total == file.size;
}

// Hashes each piece of `file` that lies wholly within the first `length` bytes of the file at `at`,
// where the record places it, in one read from the start; which pieces verified. A piece past the
// end of a file cut short is not there to verify.
std::vector<bool> checkPieces(const Manifest::File& file, const fs::path& at, std::int64_t length,
                              std::vector<char>& buffer, const std::function<void(std::size_t)>& read) {
    const std::vector<Manifest::Piece>& pieces = *file.chunks;
    std::vector<bool> verified(pieces.size(), false);
    std::size_t fitting = 0;
    std::int64_t end = 0;
    while (fitting < pieces.size() && end + pieces[fitting].size <= length)
        end += pieces[fitting++].size;

    std::size_t current = 0;
    std::int64_t taken = 0; // bytes of the current piece hashed so far
    Sha256 hasher;
    // Ends every piece that is complete (one of no bytes is, at once).
    const auto finishComplete = [&] {
        while (current < fitting && taken == pieces[current].size) {
            verified[current] = hasher.finishHex() == pieces[current].sha256;
            hasher = Sha256();
            taken = 0;
            ++current;
        }
    };
    finishComplete();
    // Nothing past `end` is read, so every byte read belongs to a piece that fits.
    FileIO::readInBlocks(at, 0, end, buffer, [&](const char* data, std::size_t size) {
        read(size);
        while (size > 0) {
            const auto n =
                std::size_t(std::min<std::int64_t>(std::int64_t(size), pieces[current].size - taken));
            hasher.update(data, n);
            data += n;
            size -= n;
            taken += std::int64_t(n);
            finishComplete();
        }
    });
    return verified;
}

// What one file's check found; none when it is whole and right. `pieces` tells, for a damaged file
// with pieces, which of them verified.
std::optional<BuildProblem> checkFile(const Manifest::File& file, const fs::path& bundle,
                                      VerifyProgress& progress, std::vector<char>& buffer, bool& intact,
                                      std::vector<bool>& pieces) {
    const fs::path at = bundle / file.path;
    struct stat attributes;
    if (::lstat(at.c_str(), &attributes) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return BuildProblem{Kind::missing, file.path, {}};
        return BuildProblem{Kind::unreadable, file.path, std::strerror(errno)};
    }
    if (!S_ISREG(attributes.st_mode))
        return BuildProblem{Kind::notAFile, file.path, {}};
    const auto size = std::int64_t(attributes.st_size);
    std::int64_t read = 0;
    const auto counted = [&](std::size_t bytes) {
        read += std::int64_t(bytes);
        progress.bytes.add(std::int64_t(bytes));
    };
    bool whole = false;
    try {
        if (piecesMakeTheFile(file)) {
            // Even a file of another size may hold pieces at their places.
            pieces = checkPieces(file, at, size, buffer, counted);
            whole = size == file.size && std::all_of(pieces.begin(), pieces.end(), [](bool v) { return v; });
        } else if (size == file.size) {
            whole = hashFile(at, buffer, counted) == file.sha256;
        }
    } catch (const FileIO::Error& error) {
        pieces.clear();
        return BuildProblem{Kind::unreadable, file.path, error.code().message()};
    }
    // What wasn't read (a file of another size) counts as checked all the same.
    progress.bytes.add(std::max<std::int64_t>(file.size - read, 0));
    if (!whole)
        return BuildProblem{Kind::damaged, file.path, {}};
    pieces.clear(); // the whole file serves
    intact = true;
    if ((attributes.st_mode & 07777) != (file.executable ? 0755 : 0644))
        return BuildProblem{Kind::wrongMode, file.path, {}};
    return std::nullopt;
}

std::optional<BuildProblem> checkLink(const Manifest::Link& link, const fs::path& bundle) {
    const fs::path at = bundle / link.path;
    struct stat attributes;
    if (::lstat(at.c_str(), &attributes) != 0)
        return BuildProblem{Kind::linkMissing, link.path, {}};
    if (!S_ISLNK(attributes.st_mode))
        return BuildProblem{Kind::notALink, link.path, {}};
    std::error_code error;
    const fs::path target = fs::read_symlink(at, error);
    if (error || target.string() != link.target)
        return BuildProblem{Kind::linkElsewhere, link.path, {}};
    return std::nullopt;
}

std::optional<BuildProblem> checkFolder(const std::string& dir, const fs::path& bundle) {
    struct stat attributes;
    if (::lstat((bundle / dir).c_str(), &attributes) != 0)
        return BuildProblem{Kind::folderMissing, dir, {}};
    if (!S_ISDIR(attributes.st_mode))
        return BuildProblem{Kind::notAFolder, dir, {}};
    return std::nullopt;
}

// Everything in the bundle that the record doesn't name, in name order; a folder of such things is
// one finding.
std::vector<BuildProblem> extras(const Manifest& record, const fs::path& bundle) {
    std::unordered_set<std::string> named;
    const auto name = [&](const std::string& path) {
        for (fs::path p = fs::path(path).lexically_normal(); !p.empty() && p != p.root_path();
             p = p.parent_path())
            if (!named.insert(p.generic_string()).second)
                break;
    };
    for (const std::string& dir : record.directories)
        name(dir);
    for (const Manifest::File& file : record.files)
        name(file.path);
    for (const Manifest::Link& link : record.links)
        name(link.path);

    std::vector<BuildProblem> found;
    std::error_code error;
    fs::recursive_directory_iterator it(bundle, error), end;
    for (; !error && it != end; it.increment(error)) {
        const std::string path = it->path().lexically_relative(bundle).generic_string();
        if (named.contains(path))
            continue;
        found.push_back({Kind::extra, path, {}});
        it.disable_recursion_pending();
    }
    std::sort(found.begin(), found.end(),
              [](const BuildProblem& a, const BuildProblem& b) { return a.path < b.path; });
    return found;
}

} // namespace

BuildCheck verifyBuild(const Manifest& record, const fs::path& bundle, VerifyProgress& progress,
                       unsigned threads, std::size_t block) {
    BuildCheck check;
    const std::size_t count = record.files.size();
    check.files = std::int64_t(count);
    check.bytes = contentBytes(record);
    check.intact.assign(count, false);
    check.intactPieces.resize(count);

    // Largest first, so that the threads end together.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return record.files[a].size > record.files[b].size;
    });
    std::vector<std::optional<BuildProblem>> fileProblems(count);
    std::vector<char> intact(count, 0); // not vector<bool>: the threads write neighbouring entries
    std::vector<std::vector<char>> buffers(threads, std::vector<char>(block));
    forEachInParallel(count, threads, [&](std::size_t n, unsigned thread) {
        const std::size_t i = order[n];
        bool whole = false;
        fileProblems[i] =
            checkFile(record.files[i], bundle, progress, buffers[thread], whole, check.intactPieces[i]);
        intact[i] = whole;
        ++progress.files;
    });

    for (const std::string& dir : record.directories)
        if (auto problem = checkFolder(dir, bundle))
            check.problems.push_back(std::move(*problem));
    for (std::size_t i = 0; i < count; ++i) {
        check.intact[i] = intact[i] != 0;
        if (fileProblems[i])
            check.problems.push_back(std::move(*fileProblems[i]));
    }
    for (const Manifest::Link& link : record.links)
        if (auto problem = checkLink(link, bundle))
            check.problems.push_back(std::move(*problem));
    for (BuildProblem& problem : extras(record, bundle))
        check.problems.push_back(std::move(problem));
    return check;
}
