#include "manifest/LauncherError.h"
#include "manifest/ServerLayout.h"
#include "platform/MappedFile.h"
#include "tools/publish/DiskTree.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ReleaseSteps.h"
#include "tools/publish/ServerTree.h"
#include "tools/publish/ShellWord.h"

namespace fs = std::filesystem;

namespace Publisher {

namespace {

bool signedBy(const Live& live, const fs::path& server, const std::string& publicKey) {
    const std::string signature =
        ServerTree::readIfThere(server / ServerLayout::latestSignature).value_or("");
    try {
        Manifest::verified(live.json, signature, publicKey);
        return true;
    } catch (const LauncherError&) {
        return false;
    } catch (const std::exception&) {
        return true; // signed, though not a manifest
    }
}

// The content the bundle would publish, for comparing with a published build: `manifest` with the
// bundle's folders and links, and its files with their whole-file digests, in its order.
Manifest contentOf(const Manifest& manifest, const Bundle& bundle, CommandStart& start) {
    start.progress.total = bundle.bytes();
    Manifest content = manifest;
    content.files.resize(bundle.files.size());
    for (std::size_t i = 0; i < bundle.files.size(); ++i) {
        content.files[i].path = bundle.files[i].path;
        content.files[i].executable = bundle.files[i].executable;
    }
    forEachInParallel(bundle.files.size(), start.threads, [&](std::size_t i, unsigned) {
        const MappedFile file(bundle.root / bundle.files[i].path);
        content.files[i].sha256 = file.sha256();
        start.progress.done += std::int64_t(file.bytes().size());
    });
    return content;
}

// Why a repair refuses a bundle: which build's content it needs, and which build's the bundle is
// when the history tells.
std::string otherBundle(const Options& options, const Manifest& live, std::optional<std::int64_t> original,
                        const Manifest& content) {
    const std::string build = std::to_string(live.build);
    std::string text = "The bundle " + options.app.string() + " doesn't hold the content of the live build " +
                       build + ", so it can't repair its objects; ";
    text += original ? "build " + build + " holds the content of build " + std::to_string(*original) +
                           ": give build " + std::to_string(*original) + "'s bundle."
                     : "give the bundle published as build " + build + ".";
    DiskTree tree(options.out, 1);
    for (const std::int64_t earlier : tree.history()) {
        const std::optional<std::string> json = tree.read(ServerLayout::historyManifest(earlier));
        try {
            if (json && ServerTree::sameContent(Manifest::fromJSON(*json), content))
                return text + " The bundle given is build " + std::to_string(earlier) + "'s.";
        } catch (const std::exception&) {
        }
    }
    return text;
}

// Launchers install only builds newer than theirs, so a lower number would reach nobody.
void refuseOlder(const Manifest& live, std::int64_t build) {
    if (live.build > build)
        throw Refusal("The server directory already offers build " + std::to_string(live.build) +
                      ", and launchers only install newer builds; publish this one as build " +
                      std::to_string(live.build + 1) + " or higher.");
}

// Launchers built with the live build's key refuse what another key signs.
void checkSigner(const Options& options, const Input& input, const Live& live, Result& result) {
    if (signedBy(live, options.out, input.publicKey))
        return;
    const std::int64_t build = live.manifest->build;
    result.previousKey = recordedKey(options.out, build);
    const std::string signer = result.previousKey.empty() ? "another key" : "the key " + result.previousKey;
    if (options.repair)
        throw Refusal("The live build " + std::to_string(build) + " is signed with " + signer +
                      ", not with " + options.key.string() + " (public key " + input.publicKey +
                      "); give the key that signed it.");
    if (!options.newKey)
        throw Refusal("The live build " + std::to_string(build) + " is signed with " + signer +
                      ", not with " + options.key.string() + " (public key " + input.publicKey +
                      "). Launchers built with the old key would stop updating. If you mean to move "
                      "to this key, ship a launcher built with it first and give --new-key.");
    result.keyChanged = true;
}

// The live build's number names its content for good: launchers that have it never fetch a change.
void checkContent(const Options& options, const Input& input, const Manifest& live, CommandStart& start,
                  Result& result) {
    const Manifest content = contentOf(input.manifest, input.bundle, start);
    if (options.repair)
        result.original = DiskTree(options.out, 1).contentOrigin(live);
    if (ServerTree::sameContent(live, content))
        return;
    const std::int64_t build = input.manifest.build;
    throw Refusal(options.repair ? otherBundle(options, live, result.original, content)
                                 : "Build " + std::to_string(build) +
                                       " is already live with other content, and launchers that "
                                       "have it would never fetch the change; publish this bundle "
                                       "as build " +
                                       std::to_string(build + 1) + " or higher.");
}

// macOS keeps an app's settings, saved state and permissions under its identifier; another one
// makes the update a stranger to them.
void checkBundleId(const Options& options, const Input& input, const Manifest& live, Result& result) {
    const std::optional<std::string> liveId = liveBundleId(options.out, live);
    if (!liveId || *liveId == input.identity.identifier)
        return;
    if (!options.newBundleId)
        throw Refusal("The bundle's identifier (CFBundleIdentifier) is " + input.identity.identifier +
                      ", but the live build " + std::to_string(live.build) + " has " + *liveId +
                      ": macOS would take the update for another app, and players would lose the "
                      "settings, saved state and permissions kept under the old one. Publish the "
                      "right bundle, or give --new-bundle-id if you mean to change it.");
    result.previousBundleId = *liveId;
}

// A release of the live build only repairs its objects: its manifest stays as it is, and other
// notes or minimum launcher would reach nobody.
void refuseOtherDescription(const Options& options, const Manifest& manifest, const Manifest& live) {
    if (live.notes == manifest.notes && live.minimumLauncher == manifest.minimumLauncher)
        return;
    throw Refusal("Build " + std::to_string(manifest.build) +
                  " is already live with this content but other release notes or minimum "
                  "launcher, which launchers that have it would never read; publish it as build " +
                  std::to_string(manifest.build + 1) + ", or repair its objects with zirn-publish repair " +
                  ShellWord::quoted(options.out.string()) + " --key " +
                  ShellWord::quoted(options.key.string()) + " --app " +
                  ShellWord::quoted(options.app.string()));
}

} // namespace

void compareWithLive(const Options& options, const Input& input, const Live& live, CommandStart& start,
                     Result& result) {
    const Manifest& manifest = *live.manifest;
    const bool sameBuild = manifest.build == input.manifest.build;
    refuseOlder(manifest, input.manifest.build);
    checkSigner(options, input, live, result);
    if (sameBuild)
        checkContent(options, input, manifest, start, result);
    checkBundleId(options, input, manifest, result);
    if (sameBuild)
        refuseOtherDescription(options, input.manifest, manifest);
}

} // namespace Publisher
