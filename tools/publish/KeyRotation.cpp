#include "tools/publish/KeyRotation.h"

#include <algorithm>

#include "manifest/Ed25519.h"
#include "manifest/LauncherError.h"
#include "manifest/ServerLayout.h"
#include "manifest/UtcTime.h"
#include "tools/publish/AtomicFile.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ReleaseKey.h"
#include "tools/publish/ServerLock.h"
#include "tools/publish/ServerTree.h"

namespace fs = std::filesystem;

namespace KeyRotation {

Result publish(const Options& options) {
    if (options.releaseKeys.empty())
        throw Refusal("Give at least one --release-key: a list without keys would stop every launcher.");
    for (std::size_t i = 0; i < options.releaseKeys.size(); ++i) {
        const std::string& key = options.releaseKeys[i];
        if (!Ed25519::isPublicKey(key))
            throw Refusal("--release-key " + key +
                          " isn't a public key; give the 44 characters that \"zirn-publish keygen\" prints.");
        if (std::find(options.releaseKeys.begin(), options.releaseKeys.begin() + std::ptrdiff_t(i), key) !=
            options.releaseKeys.begin() + std::ptrdiff_t(i))
            throw Refusal("--release-key " + key + " is given twice; give each key once.");
    }
    if (options.days < 1)
        throw Refusal("--expires takes a number of days from 1 up.");
    const ReleaseKey root = ReleaseKey::load(options.rootKey);
    const std::string rootPublic = root.publicKeyBase64();
    if (!ServerTree::publishes(options.server))
        throw Refusal(options.server.string() + " has no " + std::string(ServerLayout::latest) +
                      "; publish a release first, signed with one of the keys to list.");

    const ServerLock lock(options.server, options.waiting);
    KeyList list;
    list.version = 1;
    const std::optional<std::string> current = ServerTree::readIfThere(options.server / ServerLayout::keys);
    if (current) {
        const std::string signature =
            ServerTree::readIfThere(options.server / ServerLayout::keysSignature).value_or("");
        try {
            list.version = KeyList::verified(*current, signature, rootPublic).version + 1;
        } catch (const LauncherError& e) {
            throw Refusal(std::string(ServerLayout::keys) + " in " + options.server.string() +
                          " doesn't verify against the root key " + rootPublic + " (" + e.message +
                          "). Give the root key the launchers are built with.");
        }
    }
    const std::string liveJson = ServerTree::readIfThere(options.server / ServerLayout::latest).value_or("");
    const std::string liveSignature =
        ServerTree::readIfThere(options.server / ServerLayout::latestSignature).value_or("");
    const auto listed = [&](const std::string& json, const std::string& signature) {
        return std::any_of(options.releaseKeys.begin(), options.releaseKeys.end(),
                           [&](const std::string& key) { return Ed25519::verifies(json, signature, key); });
    };
    if (!listed(liveJson, liveSignature))
        throw Refusal(
            "No key of the new list signed the live manifest, so every launcher built with the root "
            "key would refuse the live build. Publish a release signed with a listed key first "
            "(release --new-key), then the list.");
    for (const std::string& channel : ServerTree::channelsOnDisk(options.server)) {
        const std::string name = ServerLayout::channelLatest(channel);
        if (!listed(ServerTree::readIfThere(options.server / name).value_or(""),
                    ServerTree::readIfThere(options.server / ServerLayout::signatureOf(name)).value_or("")))
            throw Refusal("No key of the new list signed channel " + channel + "'s manifest (" + name +
                          "), so every launcher on that channel built with the root key would refuse its "
                          "build. Publish a build to the channel signed with a listed key first (release "
                          "--channel " +
                          channel + " --new-key), then the list.");
    }
    list.expires = UtcTime::now() + options.days * 86400;
    list.releaseKeys = options.releaseKeys;
    const std::string json = list.toJSON();
    const std::string signature = root.signBase64(json) + "\n";
    if (!(KeyList::verified(json, signature, rootPublic) == list))
        throw std::logic_error("The signed list of keys doesn't read back as written.");
    // The list, then its signature; a launcher that reads the two between the writes refuses the
    // pair and tries again later.
    AtomicFile::write(options.server / ServerLayout::keys, json);
    AtomicFile::write(options.server / ServerLayout::keysSignature, signature);
    return {list, rootPublic};
}

} // namespace KeyRotation
