#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The names the launcher gives its own entries in the game home, beside the installed bundle
// (updater/GameHome.h lays the home out with them). A bundle takes none of them, nor a name with
// either ending below (ManifestNames::isSafeBundleName).
namespace HomeLayout {

inline constexpr std::string_view record = "installed.json"; // the installed build's manifest
inline constexpr std::string_view staging = "staging";       // downloaded objects, by digest
inline constexpr std::string_view previous = "previous.app"; // the installed bundle during a swap
// What a launcher built with a root key has trusted: the list of release keys it accepted last and
// the highest build it ever took.
inline constexpr std::string_view trust = "trust.json";
// The bundles of earlier builds still to be removed, one name a line: a bundle installed under a
// name that a later build no longer uses.
inline constexpr std::string_view leftovers = "leftovers.txt";

// Appended to the bundle's and the record's names: the new one, until it takes their place.
inline constexpr std::string_view nextSuffix = ".new";
// Appended to a file's name while it is written, until it is renamed to that name: a record, a
// downloaded object.
inline constexpr std::string_view partialSuffix = ".part";

// "<name>.new"
inline std::string next(std::string_view name) {
    return std::string(name).append(nextSuffix);
}

// "<file>.part"
inline std::filesystem::path partial(const std::filesystem::path& file) {
    return file.string().append(partialSuffix);
}

} // namespace HomeLayout
