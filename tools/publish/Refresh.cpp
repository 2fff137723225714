#include "tools/publish/Refresh.h"

#include "manifest/LauncherError.h"
#include "manifest/ServerLayout.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ReleaseKey.h"
#include "tools/publish/ServerLock.h"
#include "tools/publish/ServerTree.h"

namespace fs = std::filesystem;

namespace Refresh {

Manifest refresh(const Options& options) {
    const ReleaseKey key = ReleaseKey::load(options.key);
    const std::string publicKey = key.publicKeyBase64();
    if (!ServerTree::publishes(options.server))
        throw Refusal(options.server.string() + " has no " + std::string(ServerLayout::latest) +
                      ": nothing is published there, so there is nothing to refresh.");
    const ServerLock lock(options.server, options.waiting);
    const std::string json = ServerTree::readIfThere(options.server / ServerLayout::latest).value_or("");
    const std::string signature =
        ServerTree::readIfThere(options.server / ServerLayout::latestSignature).value_or("");
    Manifest manifest;
    try {
        manifest = Manifest::verified(json, signature, publicKey);
    } catch (const LauncherError&) {
        throw Refusal("The live manifest isn't signed with " + options.key.string() + " (public key " +
                      publicKey + "); refresh it with the key that signed it, or publish a release.");
    } catch (const std::exception& e) {
        throw Refusal(std::string(ServerLayout::latest) + " isn't a manifest (" + e.what() +
                      "); publish a release instead.");
    }
    ServerTree::requireListed(options.server, publicKey, options.key);
    manifest.expires = ServerTree::expiryAfter(options.days);
    const std::string renewed = manifest.toJSON();
    const std::string renewedSignature = key.signBase64(renewed) + "\n";
    if (!(Manifest::verified(renewed, renewedSignature, publicKey) == manifest))
        throw std::logic_error("The signed manifest doesn't read back as written.");
    ServerTree::goLive(options.server, manifest.build, manifest.build, {renewed, renewedSignature}, publicKey,
                       options.days);
    return manifest;
}

} // namespace Refresh
