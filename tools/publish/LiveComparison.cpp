/*
 * Decides whether a bundle may be published under its build number, given what the server already
 * offers. Each rule either returns, sometimes noting a permitted change in the Result, or throws a
 * Refusal whose text tells the user what to do instead. compareWithLive applies the rules against
 * one offered manifest, compareIdentity only those on key and bundle identifier, and
 * refuseTakenNumber looks for the number on other channels and in the history. The first two need
 * a Live whose manifest was read, since the rules dereference it unchecked; refuseTakenNumber also
 * takes one without.
 */
#include <algorithm>

#include "manifest/LauncherError.h"
#include "manifest/ServerLayout.h"
#include "platform/MappedFile.h"
#include "tools/publish/DiskTree.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ReleaseSteps.h"
#include "tools/publish/Rollout.h"
#include "tools/publish/ServerTree.h"
#include "tools/publish/ShellWord.h"

namespace fs = std::filesystem;

namespace Publisher {

namespace {

bool signedBy(const Live& live, const fs::path& server, const std::string& publicKey) {
    const std::string signature =
        ServerTree::readIfThere(server / ServerLayout::signatureOf(live.name)).value_or("");
    // The kind of exception carries the answer: a LauncherError means this key didn't sign the
    // text, any other failure counts as signed. The handler for LauncherError has to stay first,
    // or the general one could take its cases and report a wrong key as the right one.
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
    // Sized before the parallel part, so that each worker writes only its own element and the
    // vector never moves under them. Only path, executable and sha256 are filled in here, so the
    // result is meant for sameContent and not for publishing.
    content.files.resize(bundle.files.size());
    for (std::size_t i = 0; i < bundle.files.size(); ++i) {
        content.files[i].path = bundle.files[i].path;
        content.files[i].executable = bundle.files[i].executable;
    }
    // Hashing reads every file of the bundle, the slow part of a comparison; the progress count is
    // added to from several threads at once.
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
    // If live build 12 holds the content of build 9, the text asks for build 9's bundle; with no
    // known original it asks for the one published as build 12.
    text += original ? "build " + build + " holds the content of build " + std::to_string(*original) +
                           ": give build " + std::to_string(*original) + "'s bundle."
                     : "give the bundle published as build " + build + ".";
    DiskTree tree(options.out, 1);
    // Only improves the message: a build with no manifest in the history, or one that doesn't
    // parse, is passed over, and the first with the same content is named.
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

std::string capitalized(std::string text) {
    // Only ASCII a to z change, so an empty text or one starting with another character comes back
    // as it was.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = char(text[0] - 'a' + 'A');
    return text;
}

// Launchers install only builds newer than theirs, so a lower number would reach nobody.
void refuseOlder(const Live& offered, std::int64_t build) {
    const Manifest& live = *offered.manifest;
    // An equal number passes here and is left to checkContent. With build 42 offered, 41 is
    // refused with the advice to use 43 or higher.
    if (live.build > build)
        throw Refusal(
            (offered.channel ? "Channel " + *offered.channel : std::string("The server directory")) +
            " already offers build " + std::to_string(live.build) +
            ", and launchers only install newer builds; publish this one as build " +
            std::to_string(live.build + 1) + " or higher.");
}

// Players who took a staged rollout's build install only higher numbers, and a rollout offers a
// build above the live one.
void refuseBesideRollout(const Options& options, const Manifest& live, std::int64_t build) {
    // Here an equal number is refused too: with build 42 live, a rollout has to start at 43.
    if (options.rolloutPercent && build <= live.build)
        throw Refusal("A staged rollout offers a build above the live build " + std::to_string(live.build) +
                      "; publish this one as build " + std::to_string(live.build + 1) + " or higher.");
    // With build 45 being rolled out, 46 passes, while 45 and anything lower is refused with the
    // advice to use 46, even if it is above the live build.
    if (!live.rolloutBuild || *live.rolloutBuild < build)
        return;
    const std::int64_t rollout = *live.rolloutBuild;
    throw Refusal(
        "Build " + std::to_string(rollout) + " is being rolled out (" +
        Rollout::shareText(live.rolloutPercent.value_or(0)) + "; " + std::string(ServerLayout::latest) +
        " announces it), and players who took it only install newer builds; publish this one as "
        "build " +
        std::to_string(rollout + 1) + " or higher" +
        (options.rolloutPercent ? "." : ", which ends the rollout, or widen it with zirn-publish rollout."));
}

// Launchers built with the live build's key refuse what another key signs.
void checkSigner(const Options& options, const Input& input, const Live& live, Result& result) {
    if (signedBy(live, options.out, input.publicKey))
        return;
    const std::int64_t build = live.manifest->build;
    // Looked up before the refusals so that they can name the old key; it also stays in the result
    // when the change of key is allowed.
    result.previousKey = recordedKey(options.out, build);
    const std::string signer = result.previousKey.empty() ? "another key" : "the key " + result.previousKey;
    const std::string offered = capitalized(offeredText(live));
    // Tested before newKey, so --new-key can't make a repair accept another key.
    if (options.repair)
        throw Refusal(offered + " is signed with " + signer + ", not with " + options.key.string() +
                      " (public key " + input.publicKey + "); give the key that signed it.");
    if (!options.newKey)
        throw Refusal(offered + " is signed with " + signer + ", not with " + options.key.string() +
                      " (public key " + input.publicKey +
                      "). Launchers built with the old key would stop updating. If you mean to move "
                      "to this key, ship a launcher built with it first and give --new-key.");
    result.keyChanged = true;
}

// The live build's number names its content for good: launchers that have it never fetch a change.
void checkContent(const Options& options, const Input& input, const Live& offered, CommandStart& start,
                  Result& result) {
    const Manifest& live = *offered.manifest;
    const Manifest content = contentOf(input.manifest, input.bundle, start);
    // Set before the comparison because both outcomes use it: a refusal names the original build,
    // and a repair that goes on finds it in the result.
    if (options.repair)
        result.original = DiskTree(options.out, 1).contentOrigin(live);
    if (ServerTree::sameContent(live, content))
        return;
    // Called only when the numbers are equal, so this is also the offered build's number, and the
    // next one up is the lowest to suggest.
    const std::int64_t build = input.manifest.build;
    throw Refusal(options.repair
                      ? otherBundle(options, live, result.original, content)
                      : "Build " + std::to_string(build) + " is already " +
                            (offered.channel ? "on channel " + *offered.channel : std::string("live")) +
                            " with other content, and launchers that "
                            "have it would never fetch the change; publish this bundle "
                            "as build " +
                            std::to_string(build + 1) + " or higher.");
}

// macOS keeps an app's settings, saved state and permissions under its identifier; another one
// makes the update a stranger to them.
void checkBundleId(const Options& options, const Input& input, const Live& offered, Result& result) {
    const Manifest& live = *offered.manifest;
    const std::optional<std::string> liveId = liveBundleId(options.out, live);
    // An identifier that can't be read from the live build refuses nothing, so a damaged
    // Info.plist on the server doesn't block a release.
    if (!liveId || *liveId == input.identity.identifier)
        return;
    if (!options.newBundleId)
        throw Refusal("The bundle's identifier (CFBundleIdentifier) is " + input.identity.identifier +
                      ", but " + offeredText(offered) + " has " + *liveId +
                      ": macOS would take the update for another app, and players would lose the "
                      "settings, saved state and permissions kept under the old one. Publish the "
                      "right bundle, or give --new-bundle-id if you mean to change it.");
    // Reached only with --new-bundle-id and a real difference; otherwise the result is left
    // untouched.
    result.previousBundleId = *liveId;
}

// A release of the live build only repairs its objects: its manifest stays as it is, and other
// notes or minimum launcher would reach nobody.
void refuseOtherDescription(const Options& options, const Manifest& manifest, const Live& offered) {
    const Manifest& live = *offered.manifest;
    // compareWithLive calls this after checkContent, so the content is known to match and the
    // messages can say "with this content".
    if (live.notes == manifest.notes && live.minimumLauncher == manifest.minimumLauncher)
        return;
    if (offered.channel)
        throw Refusal("Build " + std::to_string(manifest.build) + " is already on channel " +
                      *offered.channel +
                      " with this content but other release notes or minimum launcher, which launchers "
                      "that have it would never read; publish it as build " +
                      std::to_string(manifest.build + 1) + ".");
    // The command is meant to be pasted into a shell, so the paths are quoted to remain single
    // arguments even with spaces in them.
    throw Refusal("Build " + std::to_string(manifest.build) +
                  " is already live with this content but other release notes or minimum "
                  "launcher, which launchers that have it would never read; publish it as build " +
                  std::to_string(manifest.build + 1) + ", or repair its objects with zirn-publish repair " +
                  ShellWord::quoted(options.out.string()) + " --key " +
                  ShellWord::quoted(options.key.string()) + " --app " +
                  ShellWord::quoted(options.app.string()));
}

} // namespace

// The order matters: the number rules come first because they are cheap, and a refusal there saves
// hashing the whole bundle. The signer is checked before the content, and the content before the
// description, whose messages rely on it. Rollouts are checked only against the live manifest, not
// a channel's.
void compareWithLive(const Options& options, const Input& input, const Live& live, CommandStart& start,
                     Result& result) {
    const Manifest& manifest = *live.manifest;
    const bool sameBuild = manifest.build == input.manifest.build;
    refuseOlder(live, input.manifest.build);
    if (!live.channel)
        refuseBesideRollout(options, manifest, input.manifest.build);
    checkSigner(options, input, live, result);
    if (sameBuild)
        checkContent(options, input, live, start, result);
    checkBundleId(options, input, live, result);
    if (sameBuild)
        refuseOtherDescription(options, input.manifest, live);
}

// Compares no numbers and no content, so a bundle with a lower or equal build number passes here.
void compareIdentity(const Options& options, const Input& input, const Live& live, Result& result) {
    checkSigner(options, input, live, result);
    checkBundleId(options, input, live, result);
}

// Returns true only for a channel release whose number the history already records with this same
// content. False means there is no such record to keep; a number held by other content throws.
bool refuseTakenNumber(const Options& options, const Input& input, const Live& current, CommandStart& start) {
    const std::int64_t build = input.manifest.build;
    std::optional<Manifest> content;
    const auto same = [&](const Manifest& other) {
        // Hashed at the first clash of numbers and kept for later ones, so a release whose number
        // is free never reads the bundle here.
        if (!content)
            content = contentOf(input.manifest, input.bundle, start);
        return ServerTree::sameContent(other, *content);
    };
    const auto refuse = [&](const std::string& holder) {
        const std::vector<std::int64_t> history = ServerTree::historyOnDisk(options.out);
        // Relies on the history being in ascending order, its last entry the highest. With a
        // history ending at 50 and build 42 refused, the advice is 51; with an empty history it is
        // 43.
        const std::int64_t free = std::max(history.empty() ? build : history.back(), build) + 1;
        return Refusal(holder + " build " + std::to_string(build) +
                       " with other content, and launchers that have it would never fetch the change; "
                       "publish this bundle as build " +
                       std::to_string(free) + " or higher.");
    };
    for (const std::string& channel : ServerTree::channelsOnDisk(options.out)) {
        // When current is the live manifest its channel is unset and equals no name, so every
        // channel is looked at.
        if (channel == current.channel)
            continue;
        const Live other = readChannel(options.out, channel);
        // The number is tested before the content, so the hashing in same runs only on a clash. A
        // channel whose manifest is missing or unreadable claims no number.
        if (other.manifest && other.manifest->build == build && !same(*other.manifest))
            throw refuse("Channel " + channel + " offers");
    }
    // The history matters only to a channel release, and not when current already offers this very
    // build.
    if (!options.channel || (current.manifest && current.manifest->build == build))
        return false;
    const std::optional<std::string> json =
        ServerTree::readIfThere(options.out / ServerLayout::historyManifest(build));
    if (!json)
        return false;
    Manifest recorded;
    try {
        recorded = Manifest::fromJSON(*json);
    } catch (const ManifestFormatError&) {
        return false; // a record that doesn't read is replaced, as a release that didn't finish leaves it
    }
    // Without this, a number once published with other content could be used again after every
    // channel had moved on from it.
    if (!same(recorded))
        throw refuse("The history (" + std::string(ServerLayout::builds) + ") already holds");
    return true;
}

} // namespace Publisher
