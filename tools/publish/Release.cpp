#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "manifest/UpdatePlan.h"
#include "tools/publish/AtomicFile.h"
#include "tools/publish/ObjectStore.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ReleaseSteps.h"
#include "tools/publish/Rollout.h"
#include "tools/publish/ServerLock.h"
#include "tools/publish/ServerTree.h"

namespace Publisher {

namespace {

// A build that goes live over an expiring one expires too, after the days given or else the live
// build's own; a key the list of release keys lacks would reach no launcher built with the root
// key. Nothing changes when the build is the live one, whose manifest stays as it is. A build that
// goes to a channel expires as the channel's build does (`current`), else as the live one.
std::optional<std::int64_t> goingLive(const Options& options, const Live& current, const Live& live,
                                      Input& input) {
    if (current.manifest && current.manifest->build == input.manifest.build)
        return options.expiresDays;
    const std::optional<std::int64_t> days =
        ServerTree::expiryFor(options.out, current.manifest, options.expiresDays, "release", live.manifest);
    if (days)
        input.manifest.expires = ServerTree::expiryAfter(*days);
    ServerTree::requireListed(options.out, input.publicKey, options.key);
    return days;
}

// The builds players have that patches start from: the channel's and the live one, and a staged
// rollout's.
std::vector<Manifest> patchedFrom(const Options& options, const Live& live, const Live& current) {
    std::vector<Manifest> from;
    if (current.manifest && current.channel)
        from.push_back(*current.manifest);
    if (!live.manifest)
        return from;
    from.push_back(*live.manifest);
    if (live.manifest->rolloutBuild && !options.channel)
        if (const std::optional<std::string> json = ServerTree::readIfThere(
                options.out / ServerLayout::historyManifest(*live.manifest->rolloutBuild)))
            try {
                from.insert(from.begin(), Manifest::fromJSON(*json));
            } catch (const ManifestFormatError&) {
                // no patch starts from a record that doesn't read
            }
    return from;
}

// The bundle's objects onto the server, then the patches from earlier builds and the packs of small
// objects. Objects already there are checked before they are reused; the live build's and the
// channel's tell the packed size each must have.
void writeObjects(const Options& options, const Live& live, const Live& current, Input& input,
                  CommandStart& start, Result& result) {
    start.progress.total = input.bundle.bytes();
    start.progress.done = 0;
    std::map<std::string, ManifestObjects::Object> known;
    for (const Live* offered : {&current, &live})
        if (offered->manifest)
            known.merge(ManifestObjects::byName(*offered->manifest));
    ObjectStore store(options.out / ServerLayout::files,
                      options.trustExisting ? ObjectStore::Trust::size : ObjectStore::Trust::checked,
                      std::move(known));
    publishFiles(input.bundle, Chunker(options.chunks), store, start.threads, input.manifest.files,
                 start.progress);
    makePatches(options, patchedFrom(options, live, current), input, store, start, result);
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
// is live they would pass for builds players had, so they leave it. A build to a channel goes to
// the channel's manifest instead, leaving the history's other builds and a record of the same
// content (`recorded`) as they are. A staged rollout's build goes into the history alone, never to
// change while announced, and the live manifest, signed again, announces it.
void goLive(const Options& options, const Live& live, Input& input, std::optional<std::int64_t> days,
            bool recorded, Result& result) {
    const ServerTree::Signed signedManifest = ServerTree::sign(input.key, input.manifest);
    const std::int64_t build = input.manifest.build;
    AtomicFile::syncDirectory(options.out / ServerLayout::files);
    if (options.channel) {
        const std::string destination = ServerLayout::channelLatest(*options.channel);
        if (recorded)
            ServerTree::offer(options.out, destination, signedManifest);
        else
            ServerTree::goLive(options.out, std::nullopt, build, signedManifest, input.publicKey, days,
                               destination);
        return;
    }
    if (options.rolloutPercent) {
        ServerTree::writeHistory(options.out, build, signedManifest, input.publicKey, days);
        Manifest announcing = *live.manifest;
        Rollout::announce(announcing, build, *options.rolloutPercent, signedManifest.json);
        announcing.expires.reset();
        if (days)
            announcing.expires = ServerTree::expiryAfter(*days);
        ServerTree::goLive(options.out, std::nullopt, announcing.build,
                           ServerTree::sign(input.key, announcing), input.publicKey, days);
        result.stillLive = announcing.build;
        return;
    }
    if (live.manifest && live.manifest->rolloutBuild)
        result.rolloutEnded = live.manifest->rolloutBuild;
    ServerTree::goLive(options.out, live.manifest ? std::optional(live.manifest->build) : std::nullopt, build,
                       signedManifest, input.publicKey, days);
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
    // What this release replaces: the channel's build, or the live one.
    const Live current = options.channel ? readChannel(options.out, *options.channel) : live;
    if (options.rolloutPercent && !live.manifest)
        throw Refusal(options.out.string() + " has no live build for a staged rollout to go beside; publish "
                                             "this one without --rollout.");
    const std::optional<std::int64_t> expiresDays = goingLive(options, current, live, input);
    Result result = resultOf(input);
    if (current.manifest) {
        compareWithLive(options, input, current, start, result);
        if (current.manifest->build == input.manifest.build)
            return repairObjects(*current.manifest, options, input, start, std::move(result));
    } else if (live.manifest) {
        compareIdentity(options, input, live, result);
    }
    const bool recorded = refuseTakenNumber(options, input, current, start);
    writeObjects(options, live, current, input, start, result);
    goLive(options, live, input, expiresDays, recorded, result);
    result.manifest = std::move(input.manifest);
    return result;
}

} // namespace Publisher
