#pragma once

#include <string>

#include "updater/GameHome.h"

// The swap of a new bundle that is complete, on the disk and recorded as pending: any bundle at
// `app` moves to "previous.app" (an earlier one there is removed first), the new bundle moves in,
// and the pending record becomes "installed.json". From any point where a crash stopped it, it
// can be run again and ends the same.
void swapIn(const GameHome& home, const std::string& app);

// Moves `from` to `to`, failing with the file system's error.
void moveEntry(const std::filesystem::path& from, const std::filesystem::path& to);
