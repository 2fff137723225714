/*
 * Puts a finished bundle in place by renames and commits its record last, so a rerun can tell from
 * the files which moves remain.
 */
#include "updater/Swap.h"

#include <cerrno>
#include <cstdio>

#include "platform/FileIO.h"
#include "updater/CrashPoint.h"
#include "updater/RemoveTree.h"

namespace fs = std::filesystem;

void moveEntry(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        FileIO::fail("move", from, errno);
}

void swapIn(const GameHome& home, const std::string& app) {
    const fs::path bundle = home.bundle(app);
    const fs::path building = home.building(app);
    if (FileIO::exists(building)) {
        // After a crash between the moves, `app` is empty and previous.app holds the old bundle,
        // so it must not be removed.
        if (FileIO::exists(bundle)) {
            removeTree(home.previous());
            moveEntry(bundle, home.previous());
        }
        crashPoint("moved-aside");
        moveEntry(building, bundle);
        crashPoint("moved-in");
    }
    FileIO::commit(home.pendingRecord(), home.record());
    crashPoint("recorded");
}
