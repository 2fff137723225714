#include "updater/RemoveTree.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileIO.h"
#include "updater/Background.h"

namespace fs = std::filesystem;

namespace {

// The first entry that could not be removed. Entries are removed before their folders, so the
// first one kept is the reason its folders stay.
class FirstKept {
public:
    void note(const fs::path& entry, int error) {
        const std::lock_guard guard(lock_);
        if (!kept_)
            kept_ = NotRemoved{entry, error};
    }
    std::optional<NotRemoved> take() { return std::move(kept_); }

private:
    std::mutex lock_; // guards kept_: the folders are emptied on several threads
    std::optional<NotRemoved> kept_;
};

// A folder of the tree; a link put in its place is not followed.
FileIO::Descriptor openFolder(const fs::path& folder) {
    return FileIO::Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in an open folder, each with whether it is a folder itself (a link never is).
template <typename Each> void forEachName(int folder, Each each) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat attributes;
            isFolder = ::fstatat(folder, entry->d_name, &attributes, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(attributes.st_mode);
        }
        each(entry->d_name, isFolder);
    }
    ::closedir(entries);
}

} // namespace

std::optional<NotRemoved> removeTree(const fs::path& root) {
    struct stat attributes;
    if (::lstat(root.c_str(), &attributes) != 0)
        return std::nullopt;
    if (!S_ISDIR(attributes.st_mode)) {
        if (::unlink(root.c_str()) != 0 && errno != ENOENT)
            return NotRemoved{root, errno};
        return std::nullopt;
    }
    FirstKept kept;
    // Every folder of the tree, each after its parent.
    std::vector<fs::path> folders{root};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const FileIO::Descriptor folder = openFolder(folders[i]);
        if (!folder) {
            kept.note(folders[i], errno);
            continue;
        }
        forEachName(folder.fd(), [&](const char* name, bool isFolder) {
            if (isFolder)
                folders.push_back(folders[i] / name);
        });
    }
    forEachInParallel(folders.size(), coreThreads(), [&](std::size_t i, unsigned) {
        const FileIO::Descriptor folder = openFolder(folders[i]);
        if (!folder)
            return;
        std::vector<std::string> names;
        forEachName(folder.fd(), [&](const char* name, bool isFolder) {
            if (!isFolder)
                names.emplace_back(name);
        });
        for (const std::string& name : names)
            if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT)
                kept.note(folders[i] / name, errno);
    });
    // Children before their parents.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        if (::rmdir(folder->c_str()) != 0 && errno != ENOENT)
            kept.note(*folder, errno);
    return kept.take();
}
