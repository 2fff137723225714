#pragma once

#include <filesystem>

// Removes `root` and everything under it, as far as it can; what can't be removed stays, for a
// later attempt. A link is removed, never followed. Folders are emptied two at a time: removing a
// name waits on its folder's lock, so one thread per folder.
void removeTree(const std::filesystem::path& root);
