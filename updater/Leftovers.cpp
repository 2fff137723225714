#include "updater/Leftovers.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "manifest/ManifestFile.h"
#include "manifest/ManifestNames.h"
#include "platform/ActivityLog.h"
#include "platform/FileIO.h"
#include "updater/RemoveTree.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;

namespace {

// A list of a few names; anything longer isn't one the launcher wrote.
constexpr std::int64_t listLimit = 64 * 1024;

// The listed names that may be bundles; any other line is ignored.
std::vector<std::string> readList(const GameHome& home) {
    std::vector<std::string> names;
    if (!FileIO::exists(home.leftoverList()))
        return names;
    const std::string text = FileIO::readFile(home.leftoverList(), listLimit);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view name(text.data() + at, end - at);
        if (ManifestNames::isSafeBundleName(name) &&
            std::find(names.begin(), names.end(), name) == names.end())
            names.emplace_back(name);
        at = end + 1;
    }
    return names;
}

// Replaces the list, durably; an empty one goes.
void writeList(const GameHome& home, const std::vector<std::string>& names) {
    if (names.empty()) {
        std::error_code ignored;
        if (fs::remove(home.leftoverList(), ignored))
            FileIO::flushDirectory(home.root());
        return;
    }
    FileIO::replaceAtomically(home.leftoverList(), GameHome::writing(home.leftoverList()),
                              [&](const std::function<void(std::string_view)>& write) {
                                  for (const std::string& name : names) {
                                      write(name);
                                      write("\n");
                                  }
                              });
}

} // namespace

void noteLeftover(const GameHome& home, const std::string& app) {
    if (!ManifestNames::isSafeBundleName(app))
        return;
    std::vector<std::string> names = readList(home);
    if (std::find(names.begin(), names.end(), app) != names.end())
        return;
    names.push_back(app);
    writeList(home, names);
}

void removeLeftover(const fs::path& entry, bool earlier) {
    if (!FileIO::exists(entry))
        return;
    if (const std::optional<NotRemoved> kept = removeTree(entry))
        ActivityLog::write(Wording::leftoverKept(entry, *kept));
    else if (earlier)
        ActivityLog::write(Wording::leftoverRemoved(entry));
}

void removeLeftovers(const GameHome& home, bool earlier) {
    try {
        const std::vector<std::string> listed = readList(home);
        if (listed.empty()) {
            writeList(home, listed);
            return;
        }
        // The bundle the record names is the installed game, whatever the list says; without a
        // record that can be read, nothing can be told to be a leftover.
        std::optional<Manifest> record;
        try {
            record = readManifestFile(home.record());
        } catch (const std::exception&) {
            return;
        }
        std::vector<std::string> staying;
        for (const std::string& app : listed) {
            if (app == record->app)
                continue;
            // The bundle under that name is the player's now, and stays.
            removeLeftover(home.building(app), earlier);
            if (FileIO::exists(home.building(app)))
                staying.push_back(app);
        }
        if (staying != listed)
            writeList(home, staying);
    } catch (const std::exception& failure) {
        // The list can't be read or replaced: what it names stays for a later run.
        ActivityLog::write(failure.what());
    }
}
