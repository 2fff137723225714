#include "manifest/ManifestNames.h"

#include <array>

namespace ManifestNames {

bool isDigest(std::string_view text) {
    static constexpr auto hex = [] {
        std::array<bool, 256> table{};
        for (char c : std::string_view("0123456789abcdefABCDEF"))
            table[static_cast<unsigned char>(c)] = true;
        return table;
    }();
    if (text.size() != 64)
        return false;
    bool all = true; // no early exit: the loop stays branch-free
    for (char c : text)
        all &= hex[static_cast<unsigned char>(c)];
    return all;
}

bool isSafeRelativePath(std::string_view text) {
    if (text.empty() || text.front() == '/' || text.find('\0') != std::string_view::npos)
        return false;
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
    if (text == "installed.json" || text == "staging" || text == "previous.app")
        return false;
    return !(text.ends_with(".new") || text.ends_with(".part"));
}

} // namespace ManifestNames
