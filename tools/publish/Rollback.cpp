#include "tools/publish/Rollback.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "manifest/LauncherError.h"
#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "manifest/Utf8.h"
#include "tools/publish/AtomicFile.h"
#include "tools/publish/CommandStart.h"
#include "tools/publish/DiskTree.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ReleaseKey.h"
#include "tools/publish/ReleaseReport.h"
#include "tools/publish/ServerLock.h"
#include "tools/publish/ServerTree.h"
#include "tools/publish/ShellWord.h"

namespace fs = std::filesystem;

namespace Rollback {

namespace {

// How many damaged objects a refusal names before it only counts the rest.
constexpr std::size_t objectsNamed = 3;

// The command that brings a build's content back when the tree can't: its bundle, published
// again under the new number, with the expiry the rollback would have given. It ends the message,
// on a line of its own, so that it can be run as it is once PATH is filled in; `app` is the bundle's
// name.
std::string republish(const Options& options, const std::string& app, std::int64_t next,
                      std::optional<std::int64_t> expiresDays) {
    return "republish its bundle, the command on a line of its own:\nzirn-publish release --key " +
           ShellWord::quoted(options.key.string()) + " --app " + ShellWord::quoted("PATH/" + app) +
           " --build " + std::to_string(next) + " --out " + ShellWord::quoted(options.server.string()) +
           (expiresDays ? " --expires " + std::to_string(*expiresDays) : std::string());
}

bool signedBy(const std::string& json, const std::string& signature, const std::string& publicKey) {
    try {
        Manifest::verified(json, signature, publicKey);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Build `build`'s manifest from the history, once its signature verifies against the key the
// history records for it.
Manifest recorded(const fs::path& server, DiskTree& tree, std::int64_t build) {
    const fs::path json = server / ServerLayout::historyManifest(build);
    const fs::path signature = server / ServerLayout::historySignature(build);
    const fs::path keyFile = server / ServerLayout::historyKey(build);
    const std::optional<std::string> text = ServerTree::readIfThere(json);
    if (!text)
        throw Refusal(json.string() + " is missing; build " + std::to_string(build) +
                      " can't be brought back.");
    const std::optional<std::string> signatureText = ServerTree::readIfThere(signature);
    if (!signatureText)
        throw Refusal(signature.string() + " is missing, so " + json.string() + " can't be trusted; build " +
                      std::to_string(build) + " can't be brought back.");
    const std::optional<std::string> key = tree.recordedKey(build);
    if (!key)
        throw Refusal(keyFile.string() + " is missing or empty: the history doesn't record the key that " +
                      "signed build " + std::to_string(build) + ", so " + json.string() +
                      " can't be trusted; build " + std::to_string(build) + " can't be brought back.");
    Manifest manifest;
    try {
        manifest = Manifest::verified(*text, *signatureText, *key);
    } catch (const LauncherError&) {
        throw Refusal(json.string() + " doesn't verify against its signature " + signature.string() +
                      " and the key " + *key + " recorded in " + keyFile.string() +
                      "; it isn't the manifest that was published, and build " + std::to_string(build) +
                      " can't be brought back from it.");
    } catch (const std::exception& e) {
        throw Refusal(json.string() + " isn't a manifest (" + e.what() + "); build " + std::to_string(build) +
                      " can't be brought back.");
    }
    if (manifest.build != build)
        throw Refusal(json.string() + " is the manifest of build " + std::to_string(manifest.build) +
                      ", not of build " + std::to_string(build) + "; build " + std::to_string(build) +
                      " can't be brought back from it.");
    return manifest;
}

// Every object the manifest names, checked as verify checks them: there, of its size, inflating
// and hashing to its name. Refuses naming the first few that aren't.
void requireObjects(DiskTree& tree, const Manifest& manifest, const Options& options, std::int64_t next,
                    std::optional<std::int64_t> expiresDays, Progress& progress) {
    const std::map<std::string, ManifestObjects::Object> objects = ManifestObjects::byName(manifest);
    const auto faults = tree.faultsOf(TreeSource::Objects(objects.begin(), objects.end()), progress);
    if (faults.empty())
        return;
    std::string named;
    for (std::size_t i = 0; i < faults.size() && i < objectsNamed; ++i)
        named += "\n  " + faults[i].first + ": " + faults[i].second.text() + " (in " +
                 objects.at(faults[i].first).usedBy + ")";
    if (faults.size() > objectsNamed)
        named += "\n  and " + std::to_string(faults.size() - objectsNamed) + " more";
    throw Refusal(std::to_string(faults.size()) + " of the " +
                  counted(std::int64_t(objects.size()), "object", "objects") + " of build " +
                  std::to_string(manifest.build) + (faults.size() == 1 ? " is" : " are") +
                  " missing or damaged:" + named + "\nTo bring that build back, " +
                  republish(options, manifest.app, next, expiresDays));
}

// The live build, which the rollback replaces: a tree without one has nothing to roll back.
Manifest readLive(const Options& options, const std::string& json) {
    try {
        return Manifest::fromJSON(json);
    } catch (const std::exception& e) {
        throw Refusal((options.server / ServerLayout::latest).string() + " isn't a manifest (" + e.what() +
                      "), so the live build is unknown; publish a release instead.");
    }
}

Refusal nothingLive(const Options& options) {
    return Refusal(options.server.string() + " has no " + std::string(ServerLayout::latest) +
                   ": nothing is published there, so there is nothing to roll back.");
}

// The build brought back must be an earlier one in the history, and the new number higher than the
// live one. Returns the new number.
std::int64_t refuseTarget(const Options& options, const Manifest& live,
                          std::optional<std::int64_t> expiresDays) {
    const std::string liveBuild = std::to_string(live.build);
    const std::string to = std::to_string(options.to);
    if (options.to == live.build)
        throw Refusal("Build " + to + " is the live build; there is nothing to roll back to.");
    if (options.to > live.build)
        throw Refusal("Build " + to + " is newer than the live build " + liveBuild +
                      "; rollback brings back a build that was live before it.");
    const std::int64_t next = options.build.value_or(live.build + 1);
    if (next <= live.build)
        throw Refusal("Build " + std::to_string(next) + " isn't newer than the live build " + liveBuild +
                      ", and launchers only install newer builds; give --build " +
                      std::to_string(live.build + 1) + " or higher.");
    const std::vector<std::int64_t> history = ServerTree::historyOnDisk(options.server);
    if (std::binary_search(history.begin(), history.end(), options.to))
        return next;
    std::vector<std::int64_t> earlier;
    for (const std::int64_t build : history)
        if (build < live.build)
            earlier.push_back(build);
    throw Refusal("Build " + to + " isn't in the history of " + options.server.string() + " (" +
                  std::string(ServerLayout::builds) + "); " +
                  (earlier.empty() ? std::string("it holds no build before the live one")
                                   : "it holds build" + std::string(earlier.size() == 1 ? " " : "s ") +
                                         buildsText(earlier) + " before the live build " + liveBuild) +
                  ". To bring its content back, " + republish(options, live.app, next, expiresDays));
}

// Launchers built with the live build's key refuse what another key signs, and launchers built
// with a root key what the list of release keys doesn't name.
void requireSigner(const Options& options, const std::string& liveJson, std::int64_t live,
                   const std::string& publicKey) {
    const std::string liveBuild = std::to_string(live);
    const std::string liveSignature =
        ServerTree::readIfThere(options.server / ServerLayout::latestSignature).value_or("");
    if (!signedBy(liveJson, liveSignature, publicKey))
        throw Refusal("The live build " + liveBuild + " isn't signed with " + options.key.string() +
                      " (public key " + publicKey + "); launchers built with the live build's key would " +
                      "refuse the rollback. Give the key that signed build " + liveBuild + ".");
    ServerTree::requireListed(options.server, publicKey, options.key);
}

// Build N's manifest as it was, but for its number and date: the same files, objects, notes and
// minimum launcher. The earlier build's expiry has passed or soon will: the new build has its own,
// or none. Signed, checked as launchers check it, and made live.
Manifest goLive(const Options& options, const ReleaseKey& key, Manifest manifest, std::int64_t live,
                std::int64_t next, const std::string& date, std::optional<std::int64_t> expiresDays) {
    manifest.build = next;
    manifest.date = date;
    manifest.expires.reset();
    if (expiresDays)
        manifest.expires = ServerTree::expiryAfter(*expiresDays);
    const std::string publicKey = key.publicKeyBase64();
    const std::string json = manifest.toJSON();
    const std::string signature = key.signBase64(json) + "\n";
    if (!(Manifest::verified(json, signature, publicKey) == manifest))
        throw std::logic_error("The signed manifest doesn't read back as written.");
    ServerTree::goLive(options.server, live, manifest.build, {json, signature}, publicKey, expiresDays);
    return manifest;
}

} // namespace

Result rollback(const Options& options, Progress* progress) {
    if (options.to < 0 || (options.build && *options.build < 0))
        throw PublishError("Build numbers are whole numbers from 0 up.");
    const ReleaseKey key = ReleaseKey::load(options.key);
    const std::string publicKey = key.publicKeyBase64();
    const std::string date = options.date.empty() ? ServerTree::today() : options.date;
    if (!Utf8::isValid(date))
        throw PublishError("The release date isn't UTF-8 text.");
    // The lock would create a missing directory.
    if (!ServerTree::publishes(options.server))
        throw nothingLive(options);
    CommandStart start(options.threads, progress);
    DiskTree tree(options.server, start.threads);

    // From the first check to the last write the tree is ours: no prune removes the objects
    // checked here before the manifest naming them is live.
    const ServerLock lock(options.server, options.waiting);
    const std::optional<std::string> liveJson =
        ServerTree::readIfThere(options.server / ServerLayout::latest);
    if (!liveJson)
        throw nothingLive(options);
    const Manifest live = readLive(options, *liveJson);
    // The new build expires as the live one does, after the days given or else its own.
    const std::optional<std::int64_t> expiresDays =
        ServerTree::expiryFor(options.server, live, options.expiresDays, "rollback");
    const std::int64_t next = refuseTarget(options, live, expiresDays);
    requireSigner(options, *liveJson, live.build, publicKey);
    const Manifest earlier = recorded(options.server, tree, options.to);
    requireObjects(tree, earlier, options, next, expiresDays, start.progress);

    Result result;
    result.manifest = goLive(options, key, earlier, live.build, next, date, expiresDays);
    result.previous = live.build;
    result.publicKey = publicKey;
    result.objects = std::int64_t(ManifestObjects::byName(result.manifest).size());
    result.expiresDays = expiresDays;
    result.expiryCarried = expiresDays && !options.expiresDays;
    return result;
}

} // namespace Rollback
