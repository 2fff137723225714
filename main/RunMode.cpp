#include "main/RunMode.h"

#include <algorithm>

RunMode chooseRunMode(const std::vector<std::string>& arguments) {
    auto snapshot = std::find(arguments.begin(), arguments.end(), "--snapshot");
    if (snapshot != arguments.end() && snapshot + 1 != arguments.end()) {
        std::string path = *(snapshot + 1);
        std::string state = snapshot + 2 < arguments.end() ? *(snapshot + 2) : std::string("ready");
        return SnapshotMode{std::move(path), std::move(state)};
    }
    // Each names its own work without a window, so it counts before "--headless".
    if (std::find(arguments.begin(), arguments.end(), "--verify") != arguments.end())
        return VerifyMode{};
    if (std::find(arguments.begin(), arguments.end(), "--repair") != arguments.end())
        return RepairMode{};
    if (std::find(arguments.begin(), arguments.end(), "--headless") != arguments.end())
        return HeadlessMode{};
    return WindowMode{};
}
