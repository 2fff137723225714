/*
 * Signs the manifests a server tree already offers again, with a new expiry. The live manifest and
 * each channel's are first read and verified through signedWith, then the key is looked for in the
 * list of release keys, and only after that does the writing start, so a Refusal from one of these
 * checks leaves the tree as it was. One lock spans both halves, so the manifests signed are the
 * ones that were verified.
 */
#include "tools/publish/Refresh.h"

#include "manifest/LauncherError.h"
#include "manifest/ServerLayout.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ReleaseKey.h"
#include "tools/publish/ServerLock.h"
#include "tools/publish/ServerTree.h"

namespace fs = std::filesystem;

namespace Refresh {

namespace {

// A manifest of the tree, once it verifies against the key; `offered` tells the studio which.
Manifest signedWith(const Options& options, const std::string& name, const std::string& offered,
                    const std::string& publicKey) {
    // A missing file is read as empty text and goes on to the same verification, with no message
    // of its own.
    const std::string json = ServerTree::readIfThere(options.server / name).value_or("");
    const std::string signature =
        ServerTree::readIfThere(options.server / ServerLayout::signatureOf(name)).value_or("");
    try {
        return Manifest::verified(json, signature, publicKey);
    } catch (const LauncherError&) {
        throw Refusal(offered + " isn't signed with " + options.key.string() + " (public key " + publicKey +
                      "); refresh it with the key that signed it, or publish a release.");
    } catch (const std::exception& e) {
        throw Refusal(name + " isn't a manifest (" + e.what() + "); publish a release instead.");
    }
}

} // namespace

Result refresh(const Options& options) {
    const ReleaseKey key = ReleaseKey::load(options.key);
    const std::string publicKey = key.publicKeyBase64();
    // Asked before the lock is taken, so that a tree with nothing published is refused without
    // waiting for another tool.
    if (!ServerTree::publishes(options.server))
        throw Refusal(options.server.string() + " has no " + std::string(ServerLayout::latest) +
                      ": nothing is published there, so there is nothing to refresh.");
    const ServerLock lock(options.server, options.waiting);
    Result result;
    result.live = signedWith(options, std::string(ServerLayout::latest), "The live manifest", publicKey);
    for (const std::string& channel : ServerTree::channelsOnDisk(options.server))
        result.channels[channel] = signedWith(
            options, ServerLayout::channelLatest(channel),
            "Channel " + channel + "'s manifest (" + ServerLayout::channelLatest(channel) + ")", publicKey);
    ServerTree::requireListed(options.server, publicKey, options.key);
    // Worked out once, so that the live manifest and the channels' expire together.
    const std::string expires = ServerTree::expiryAfter(options.days);
    result.live.expires = expires;
    // The build live until now and the one going live are the same number, since a refresh changes
    // no build.
    ServerTree::goLive(options.server, result.live.build, result.live.build,
                       ServerTree::sign(key, result.live), publicKey, options.days);
    // A channel's record in the history stays as it was published.
    for (auto& [channel, manifest] : result.channels) {
        manifest.expires = expires;
        ServerTree::offer(options.server, ServerLayout::channelLatest(channel),
                          ServerTree::sign(key, manifest));
    }
    return result;
}

} // namespace Refresh
