#include <string>
#include <variant>
#include <vector>

#include "main/Headless.h"
#include "main/LauncherApp.h"
#include "main/RunMode.h"
#include "main/Snapshot.h"
#include "platform/FileSystem.h"

int main(int argc, char** argv) {
    FileSystem::tuneAllocator();
    const std::vector<std::string> arguments(argv, argv + argc);
    const RunMode mode = chooseRunMode(arguments);
    if (const auto* snapshot = std::get_if<SnapshotMode>(&mode))
        Snapshot::run(argc, argv, snapshot->path, snapshot->state);
    if (std::holds_alternative<HeadlessMode>(mode))
        runHeadless(argc, argv);
    if (std::holds_alternative<VerifyMode>(mode))
        runVerify(argc, argv);
    if (std::holds_alternative<RepairMode>(mode))
        runRepair(argc, argv);
    return LauncherApp::run(argc, argv);
}
