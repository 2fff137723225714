#pragma once

#include <filesystem>

// The record of a build about to be swapped in, written before the swap and renamed to
// "installed.json" once the new bundle is in place.
inline const char* const pendingRecordName = "installed.json.new";

// Finishes or undoes a swap that a crash interrupted, so that "installed.json" again describes the
// bundle in place; removes a leftover "previous.app" unless it is the only copy of the recorded
// build. Call with the home locked.
void recoverInterruptedSwap(const std::filesystem::path& home);
