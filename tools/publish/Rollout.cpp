#include "tools/publish/Rollout.h"

#include "manifest/LauncherError.h"
#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "manifest/Sha256.h"
#include "tools/publish/CommandStart.h"
#include "tools/publish/DiskTree.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/RecordedBuild.h"
#include "tools/publish/ReleaseKey.h"
#include "tools/publish/ReleaseReport.h"
#include "tools/publish/ServerLock.h"
#include "tools/publish/ServerTree.h"

namespace fs = std::filesystem;

namespace Rollout {

void announce(Manifest& live, std::int64_t build, std::int64_t percent, std::string_view recorded) {
    live.rolloutBuild = build;
    live.rolloutPercent = percent;
    live.rolloutManifest = ServerLayout::historyManifest(build);
    live.rolloutSha256 = Sha256::hex(recorded);
}

void end(Manifest& manifest) {
    manifest.rolloutBuild.reset();
    manifest.rolloutPercent.reset();
    manifest.rolloutManifest.reset();
    manifest.rolloutSha256.reset();
}

std::string shareText(std::int64_t percent) {
    return percent > 0 ? "to " + std::to_string(percent) + " % of players" : std::string("halted");
}

namespace {

// The live manifest, once it verifies against the key, as refresh requires it.
Manifest signedLive(const Options& options, const std::string& publicKey) {
    const std::string json = ServerTree::readIfThere(options.server / ServerLayout::latest).value_or("");
    const std::string signature =
        ServerTree::readIfThere(options.server / ServerLayout::latestSignature).value_or("");
    try {
        return Manifest::verified(json, signature, publicKey);
    } catch (const LauncherError&) {
        throw Refusal("The live manifest isn't signed with " + options.key.string() + " (public key " +
                      publicKey + "); change the rollout with the key that signed it.");
    } catch (const std::exception& e) {
        throw Refusal(std::string(ServerLayout::latest) + " isn't a manifest (" + e.what() +
                      "); publish a release instead.");
    }
}

// Build N's manifest as the live one announces it: the very bytes, trusted as the history records
// them, and every object it names there and intact.
Manifest announced(const Options& options, const Manifest& live) {
    const std::int64_t build = *live.rolloutBuild;
    Manifest manifest = RecordedBuild::verified(options.server, build, "made live");
    const std::string recorded =
        ServerTree::readIfThere(options.server / ServerLayout::historyManifest(build)).value_or("");
    if (Sha256::hex(recorded) != live.rolloutSha256.value_or(""))
        throw Refusal(ServerLayout::historyManifest(build) + " isn't the manifest " +
                      std::string(ServerLayout::latest) +
                      " announces (its bytes have another digest); build " + std::to_string(build) +
                      " can't be made live from it.");
    CommandStart start(0, nullptr);
    const auto objects = ManifestObjects::byName(manifest);
    const auto faults = DiskTree(options.server, start.threads)
                            .faultsOf(TreeSource::Objects(objects.begin(), objects.end()), start.progress);
    if (!faults.empty())
        throw Refusal(
            counted(std::int64_t(faults.size()), "object", "objects") + " of build " + std::to_string(build) +
            " missing or damaged (" + faults.front().first + ": " + faults.front().second.text() +
            "; zirn-publish verify names them all), so it can't be " + "made live for every player.");
    return manifest;
}

} // namespace

Result rollout(const Options& options) {
    if (options.percent && (*options.percent < 1 || *options.percent > 100))
        throw Refusal("--percent takes a share of players from 1 to 100, not " +
                      std::to_string(*options.percent) + "; --halt stops the rollout.");
    const ReleaseKey key = ReleaseKey::load(options.key);
    const std::string publicKey = key.publicKeyBase64();
    if (!ServerTree::publishes(options.server))
        throw Refusal(options.server.string() + " has no " + std::string(ServerLayout::latest) +
                      ": nothing is published there, so nothing is rolled out.");
    const ServerLock lock(options.server, options.waiting);
    Manifest live = signedLive(options, publicKey);
    if (!live.rolloutBuild)
        throw Refusal(std::string(ServerLayout::latest) + " announces no staged rollout (the live build " +
                      std::to_string(live.build) +
                      " goes to every player); start one with zirn-publish release … --rollout PERCENT.");
    ServerTree::requireListed(options.server, publicKey, options.key);
    Result result;
    result.build = *live.rolloutBuild;
    result.previousLive = live.build;
    result.previousPercent = live.rolloutPercent.value_or(0);
    result.expiresDays = ServerTree::expiryFor(options.server, live, options.expiresDays, "rollout");
    const auto expiry = [&result](Manifest& manifest) {
        manifest.expires.reset();
        if (result.expiresDays)
            manifest.expires = ServerTree::expiryAfter(*result.expiresDays);
    };

    if (options.percent == 100) {
        // Build N goes live as a release makes it live: the announcement ends with it.
        result.live = announced(options, live);
        expiry(result.live);
        ServerTree::goLive(options.server, live.build, result.live.build, ServerTree::sign(key, result.live),
                           publicKey, result.expiresDays);
        return result;
    }
    live.rolloutPercent = options.percent.value_or(0);
    expiry(live);
    result.live = live;
    ServerTree::goLive(options.server, std::nullopt, live.build, ServerTree::sign(key, live), publicKey,
                       result.expiresDays);
    return result;
}

} // namespace Rollout
