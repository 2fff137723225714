#include <string>
#include <variant>
#include <vector>

#include <malloc.h>

#include "main/Headless.h"
#include "main/LauncherApp.h"
#include "main/RunMode.h"
#include "main/Snapshot.h"

int main(int argc, char** argv) {
#ifdef M_MMAP_THRESHOLD
    // A fixed threshold: blocks of 256 KiB and more get memory of their own and give it back.
    // glibc otherwise raises the threshold after freeing one such block (the manifest's body),
    // and later mid-size buffers settle in a heap that never shrinks: the peak memory of a
    // first install grew with the build's size (bench/run.sh big).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
#ifdef M_TRIM_THRESHOLD
    // Fixing that threshold also leaves the trim threshold at its 128 KiB default, so the heaps of
    // the transfer threads gave their top back to the system after nearly every block and faulted
    // it in again for the next: about 20,000 page faults and a tenth of a first install's time.
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
    const std::vector<std::string> arguments(argv, argv + argc);
    const RunMode mode = chooseRunMode(arguments);
    if (const auto* snapshot = std::get_if<SnapshotMode>(&mode))
        Snapshot::run(argc, argv, snapshot->path, snapshot->state);
    if (std::holds_alternative<HeadlessMode>(mode))
        runHeadless(argc, argv);
    return LauncherApp::run(argc, argv);
}
