#pragma once

#include <filesystem>
#include <optional>

// What removeTree left: the first entry it could not remove, and the system's error.
struct NotRemoved {
    std::filesystem::path entry;
    int error;
};

// Removes `root` and everything under it, as far as it can; what can't be removed stays, for a
// later attempt, and the first entry that stayed is returned. A link is removed, never followed.
// Folders are emptied one per core at once (coreThreads): removing a name waits on its folder's
// lock, so one thread per folder.
std::optional<NotRemoved> removeTree(const std::filesystem::path& root);
