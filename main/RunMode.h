#pragma once

#include <string>
#include <variant>
#include <vector>

// The three run modes, chosen once from the whole argument list (the program path included).
struct SnapshotMode {
    std::string path;
    std::string state;
    bool operator==(const SnapshotMode&) const = default;
};
struct HeadlessMode {
    bool operator==(const HeadlessMode&) const = default;
};
struct WindowMode {
    bool operator==(const WindowMode&) const = default;
};
using RunMode = std::variant<SnapshotMode, HeadlessMode, WindowMode>;

RunMode chooseRunMode(const std::vector<std::string>& arguments);
