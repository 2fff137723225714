#include "updater/RemoveTree.h"

#include <cstring>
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

void removeTree(const fs::path& root) {
    struct stat attributes;
    if (::lstat(root.c_str(), &attributes) != 0)
        return;
    if (!S_ISDIR(attributes.st_mode)) {
        ::unlink(root.c_str());
        return;
    }
    // Every folder of the tree, each after its parent.
    std::vector<fs::path> folders{root};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const FileIO::Descriptor folder = openFolder(folders[i]);
        if (!folder)
            continue;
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
            ::unlinkat(folder.fd(), name.c_str(), 0);
    });
    // Children before their parents.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        ::rmdir(folder->c_str());
}
