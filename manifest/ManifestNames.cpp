/*
 * Checks on manifest texts, all done by plain scanning with no file access. The two digest checks
 * share one length-and-table loop and differ only in the digits they accept. The bundle name check
 * builds on the path check, then narrows it to a single component that the game home does not use
 * itself.
 */
#include "manifest/ManifestNames.h"

#include <array>

#include "manifest/HomeLayout.h"

namespace ManifestNames {

namespace {

// Whether `text` is 64 of `digits`.
bool isDigestOf(std::string_view text, const std::array<bool, 256>& digits) {
    if (text.size() != 64)
        return false;
    bool all = true; // no early exit: the loop stays branch-free
    // The cast keeps bytes above 127 from becoming a negative index where char is signed.
    for (char c : text)
        all &= digits[static_cast<unsigned char>(c)];
    return all;
}

// Entries start false, so a byte not listed in `digits` is refused. Both callers build their table
// at compile time.
constexpr std::array<bool, 256> digitTable(std::string_view digits) {
    std::array<bool, 256> table{};
    for (char c : digits)
        table[static_cast<unsigned char>(c)] = true;
    return table;
}

} // namespace

bool isDigest(std::string_view text) {
    static constexpr std::array<bool, 256> hex = digitTable("0123456789abcdefABCDEF");
    return isDigestOf(text, hex);
}

bool isLowerCaseDigest(std::string_view text) {
    static constexpr std::array<bool, 256> hex = digitTable("0123456789abcdef");
    return isDigestOf(text, hex);
}

bool isSafeRelativePath(std::string_view text) {
    if (text.empty() || text.front() == '/' || text.find('\0') != std::string_view::npos)
        return false;
    // For "a/.." the components are "a" (0 to 1), then ".." (2 to 4), which is refused. After the
    // last component `start` is size + 1, which ends the loop.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view component = text.substr(start, end - start);
        if (component == "." || component == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool isSafeBundleName(std::string_view text) {
    if (!isSafeRelativePath(text) || text.find('/') != std::string_view::npos)
        return false;
    // The game home keeps its own entries beside the bundle.
    if (text == HomeLayout::record || text == HomeLayout::staging || text == HomeLayout::previous ||
        text == HomeLayout::trust || text == HomeLayout::leftovers)
        return false;
    // These are suffix matches, so any name with such an ending is refused, whatever precedes it.
    return !(text.ends_with(HomeLayout::nextSuffix) || text.ends_with(HomeLayout::partialSuffix));
}

} // namespace ManifestNames
