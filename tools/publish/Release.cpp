#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "manifest/UpdatePlan.h"
#include "tools/publish/AtomicFile.h"
#include "tools/publish/ObjectStore.h"
#include "tools/publish/ReleaseSteps.h"
#include "tools/publish/ServerLock.h"
#include "tools/publish/ServerTree.h"

namespace Publisher {

namespace {

// A build that goes live over an expiring one expires too, after the days given or else the live
// build's own; a key the list of release keys lacks would reach no launcher built with the root
// key. Nothing changes when the build is the live one, whose manifest stays as it is.
std::optional<std::int64_t> goingLive(const Options& options, const Live& live, Input& input) {
    if (live.manifest && live.manifest->build == input.manifest.build)
        return options.expiresDays;
    const std::optional<std::int64_t> days =
        ServerTree::expiryFor(options.out, live.manifest, options.expiresDays, "release");
    if (days)
        input.manifest.expires = ServerTree::expiryAfter(*days);
    ServerTree::requireListed(options.out, input.publicKey, options.key);
    return days;
}

// The bundle's objects onto the server, then the patches from earlier builds and the packs of small
// objects. Objects already
// there are checked before they are reused; the live build's tell the packed size each must have.
void writeObjects(const Options& options, const Live& live, Input& input, CommandStart& start,
                  Result& result) {
    start.progress.total = input.bundle.bytes();
    start.progress.done = 0;
    ObjectStore store(options.out / ServerLayout::files,
                      options.trustExisting ? ObjectStore::Trust::size : ObjectStore::Trust::checked,
                      live.manifest ? ManifestObjects::byName(*live.manifest)
                                    : std::map<std::string, ManifestObjects::Object>{});
    publishFiles(input.bundle, Chunker(options.chunks), store, start.threads, input.manifest.files,
                 start.progress);
    makePatches(options, live, input, store, start, result);
    makePacks(options, input, store, start, result);
    Manifest& manifest = input.manifest;
    for (const Manifest::File& file : manifest.files)
        manifest.size += file.size;
    // What a first install downloads: every object once, as a launcher that doesn't know packs
    // fetches them.
    const DownloadPlan download = DownloadPlan::of(manifest, {}, [](const std::string&) { return false; });
    manifest.download = download.total;
    result.objects = std::int64_t(download.jobs.size());
    result.objectsWritten = store.objectsWritten();
    result.bytesWritten = store.bytesWritten();
    result.objectsDamaged = store.objectsDamaged();
    result.objectsMissing = store.objectsMissing();
}

// The manifest is signed exactly as written, and checked the way a launcher will check it. Only
// once every object is safely on disk does it appear: first in the history, so that every build
// that goes live is in it, then as the live build (ServerTree::goLive). Builds in the history newer
// than the live one never went live (their release was killed before its manifest); once this one
// is live they would pass for builds players had, so they leave it.
void goLive(const Options& options, const Live& live, const Input& input, std::optional<std::int64_t> days) {
    const std::string json = input.manifest.toJSON();
    const std::string signature = input.key.signBase64(json) + "\n";
    if (!(Manifest::verified(json, signature, input.publicKey) == input.manifest))
        throw std::logic_error("The signed manifest doesn't read back as written.");
    AtomicFile::syncDirectory(options.out / ServerLayout::files);
    ServerTree::goLive(options.out, live.manifest ? std::optional(live.manifest->build) : std::nullopt,
                       input.manifest.build, {json, signature}, input.publicKey, days);
}

} // namespace

Result release(const Options& options, Progress* progress) {
    if (options.repair)
        return repair(options, progress);
    Input input = readInput(options);
    CommandStart start(options.threads, progress);
    // From here to the end the tree is ours: a prune can't remove what this release counts on.
    const ServerLock lock(options.out, options.waiting);
    const Live live = readLive(options.out);
    const std::optional<std::int64_t> expiresDays = goingLive(options, live, input);
    Result result = resultOf(input);
    if (live.manifest) {
        compareWithLive(options, input, live, start, result);
        if (live.manifest->build == input.manifest.build)
            return repairObjects(*live.manifest, options, input, start, std::move(result));
    }
    writeObjects(options, live, input, start, result);
    goLive(options, live, input, expiresDays);
    result.manifest = std::move(input.manifest);
    return result;
}

} // namespace Publisher
