#pragma once

#include <string>
#include <variant>
#include <vector>

// The run modes, chosen once from the whole argument list (the program path included).
struct SnapshotMode {
    std::string path;
    std::string state;
    bool operator==(const SnapshotMode&) const = default;
};
struct HeadlessMode {
    bool operator==(const HeadlessMode&) const = default;
};
// Checks the installed game by content ("--verify") or brings it back to the published build
// ("--repair"), without a window.
struct VerifyMode {
    bool operator==(const VerifyMode&) const = default;
};
struct RepairMode {
    bool operator==(const RepairMode&) const = default;
};
struct WindowMode {
    bool operator==(const WindowMode&) const = default;
};
using RunMode = std::variant<SnapshotMode, HeadlessMode, VerifyMode, RepairMode, WindowMode>;

RunMode chooseRunMode(const std::vector<std::string>& arguments);
