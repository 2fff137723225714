#include "manifest/ServerLayout.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ReleaseSteps.h"
#include "tools/publish/ServerLock.h"
#include "tools/publish/ServerTree.h"

namespace Publisher {

Result repair(const Options& options, Progress* progress) {
    // Refused before the lock, which would create a folder that isn't there.
    if (!ServerTree::publishes(options.out))
        throw Refusal(options.out.string() + " has no readable " + std::string(ServerLayout::latest) +
                      ": no build is live there, so there is nothing to repair.");
    Input input = readInput(options);
    CommandStart start(options.threads, progress);
    // From here to the end the tree is ours: a prune can't remove an object this repair counts on.
    const ServerLock lock(options.out, options.waiting);
    const Live live = readLive(options.out);
    if (!live.manifest)
        throw Refusal(options.out.string() + " has no readable " + std::string(ServerLayout::latest) +
                      ": no build is live there, so there is nothing to repair.");
    // The live build as it is: its number, notes and minimum launcher.
    input.manifest.build = live.manifest->build;
    input.manifest.notes = live.manifest->notes;
    input.manifest.minimumLauncher = live.manifest->minimumLauncher;
    Result result = resultOf(input);
    compareWithLive(options, input, live, start, result);
    return repairObjects(*live.manifest, options, input, start, std::move(result));
}

} // namespace Publisher
