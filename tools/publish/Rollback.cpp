#include "tools/publish/Rollback.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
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
#include "tools/publish/RecordedBuild.h"
#include "tools/publish/ReleaseKey.h"
#include "tools/publish/ReleaseReport.h"
#include "tools/publish/Rollout.h"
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

// The build the rollback replaces, the live one or the channel's: a tree without one has nothing to
// roll back.
struct Offered {
    Manifest manifest;
    std::string json;
    std::string name; // where its manifest lies
};

std::string offeredName(const Options& options) {
    return options.channel ? ServerLayout::channelLatest(*options.channel)
                           : std::string(ServerLayout::latest);
}

Refusal nothingLive(const Options& options) {
    if (options.channel)
        return Refusal(options.server.string() + " has no " + ServerLayout::channelLatest(*options.channel) +
                       ": nothing is published to channel " + *options.channel +
                       ", so there is nothing to roll back.");
    return Refusal(options.server.string() + " has no " + std::string(ServerLayout::latest) +
                   ": nothing is published there, so there is nothing to roll back.");
}

Offered readOffered(const Options& options) {
    Offered offered;
    offered.name = offeredName(options);
    const std::optional<std::string> json = ServerTree::readIfThere(options.server / offered.name);
    if (!json)
        throw nothingLive(options);
    offered.json = *json;
    try {
        offered.manifest = Manifest::fromJSON(*json);
    } catch (const std::exception& e) {
        throw Refusal(
            (options.server / offered.name).string() + " isn't a manifest (" + e.what() + "), so " +
            (options.channel ? "channel " + *options.channel + "'s build" : std::string("the live build")) +
            " is unknown; publish a release instead.");
    }
    return offered;
}

// The new number: above the build replaced and a staged rollout's, and for a channel one the
// history doesn't hold; by default the first such number that no channel offers.
std::int64_t newNumber(const Options& options, const Manifest& current, const std::string& offered) {
    const std::vector<std::int64_t> history = ServerTree::historyOnDisk(options.server);
    const std::set<std::int64_t> beside = ServerTree::offeredBeside(options.server);
    const std::int64_t above = std::max(current.build, current.rolloutBuild.value_or(current.build));
    const auto taken = [&](std::int64_t build) {
        return beside.contains(build) ||
               (options.channel && std::binary_search(history.begin(), history.end(), build));
    };
    std::int64_t next = above + 1;
    while (taken(next))
        ++next;
    if (!options.build)
        return next;
    if (*options.build <= above)
        throw Refusal("Build " + std::to_string(*options.build) + " isn't newer than " +
                      (above == current.build
                           ? offered
                           : "the build " + std::to_string(above) + " the live manifest rolls out") +
                      ", and launchers only install newer builds; give --build " + std::to_string(next) +
                      " or higher.");
    if (taken(*options.build))
        throw Refusal("Build " + std::to_string(*options.build) + " is already in " +
                      (beside.contains(*options.build) ? "use beside the live build" : "the history") +
                      ", and launchers that have it would never fetch the rollback; give --build " +
                      std::to_string(next) + " or another number no build has.");
    return *options.build;
}

// The build brought back must be an earlier one in the history, and the new number higher than the
// one replaced (and a staged rollout's). Returns the new number. With a staged rollout, the live
// build's own content may come back, above the rollout's build.
std::int64_t refuseTarget(const Options& options, const Manifest& current,
                          std::optional<std::int64_t> expiresDays) {
    const std::string currentBuild = std::to_string(current.build);
    const std::string to = std::to_string(options.to);
    const std::string offered = options.channel ? "channel " + *options.channel + "'s build " + currentBuild
                                                : "the live build " + currentBuild;
    if (options.to == current.build && !current.rolloutBuild)
        throw Refusal(
            "Build " + to + " is " +
            (options.channel ? "channel " + *options.channel + "'s build" : std::string("the live build")) +
            "; there is nothing to roll back to.");
    if (options.to > current.build)
        throw Refusal("Build " + to + " is newer than " + offered +
                      "; rollback brings back a build that was " +
                      (options.channel ? "on the channel" : "live") + " before it.");
    const std::int64_t next = newNumber(options, current, offered);
    const std::vector<std::int64_t> history = ServerTree::historyOnDisk(options.server);
    if (std::binary_search(history.begin(), history.end(), options.to))
        return next;
    std::vector<std::int64_t> earlier;
    for (const std::int64_t build : history)
        if (build < current.build)
            earlier.push_back(build);
    throw Refusal("Build " + to + " isn't in the history of " + options.server.string() + " (" +
                  std::string(ServerLayout::builds) + "); " +
                  (earlier.empty() ? "it holds no build before " + offered
                                   : "it holds build" + std::string(earlier.size() == 1 ? " " : "s ") +
                                         buildsText(earlier) + " before " + offered) +
                  ". To bring its content back, " + republish(options, current.app, next, expiresDays));
}

// Launchers built with the key of the build replaced refuse what another key signs, and launchers
// built with a root key what the list of release keys doesn't name.
void requireSigner(const Options& options, const Offered& offered, const std::string& publicKey) {
    const std::string build = std::to_string(offered.manifest.build);
    const std::string signature =
        ServerTree::readIfThere(options.server / ServerLayout::signatureOf(offered.name)).value_or("");
    const std::string which =
        options.channel ? "Channel " + *options.channel + "'s build " : "The live build ";
    if (!signedBy(offered.json, signature, publicKey))
        throw Refusal(
            which + build + " isn't signed with " + options.key.string() + " (public key " + publicKey +
            "); launchers built with its key would refuse the rollback. Give the key that signed build " +
            build + ".");
    ServerTree::requireListed(options.server, publicKey, options.key);
}

// Build N's manifest as it was, but for its number and date: the same files, objects, notes and
// minimum launcher. The earlier build's expiry has passed or soon will: the new build has its own,
// or none. It announces no staged rollout, and names the channel it goes to. Signed, checked as
// launchers check it, and made live, or the channel's build.
Manifest goLive(const Options& options, const ReleaseKey& key, Manifest manifest, std::int64_t live,
                std::int64_t next, const std::string& date, std::optional<std::int64_t> expiresDays) {
    manifest.build = next;
    manifest.date = date;
    manifest.expires.reset();
    if (expiresDays)
        manifest.expires = ServerTree::expiryAfter(*expiresDays);
    Rollout::end(manifest);
    manifest.channel = options.channel;
    const ServerTree::Signed signedManifest = ServerTree::sign(key, manifest);
    if (options.channel)
        ServerTree::goLive(options.server, std::nullopt, next, signedManifest, key.publicKeyBase64(),
                           expiresDays, ServerLayout::channelLatest(*options.channel));
    else
        ServerTree::goLive(options.server, live, next, signedManifest, key.publicKeyBase64(), expiresDays);
    return manifest;
}

} // namespace

Result rollback(const Options& options, Progress* progress) {
    if (options.to < 0 || (options.build && *options.build < 0))
        throw PublishError("Build numbers are whole numbers from 0 up.");
    if (options.channel && !ServerLayout::isChannelName(*options.channel))
        throw Refusal("--channel \"" + *options.channel + "\" isn't a channel's name: give 1 to " +
                      std::to_string(ServerLayout::channelNameMax) +
                      " letters (A to Z, a to z), digits and '-', such as beta.");
    const ReleaseKey key = ReleaseKey::load(options.key);
    const std::string publicKey = key.publicKeyBase64();
    const std::string date = options.date.empty() ? ServerTree::today() : options.date;
    if (!Utf8::isValid(date))
        throw PublishError("The release date isn't UTF-8 text.");
    // The lock would create a missing directory.
    std::error_code error;
    if (!fs::is_regular_file(options.server / offeredName(options), error))
        throw nothingLive(options);
    CommandStart start(options.threads, progress);
    DiskTree tree(options.server, start.threads);

    // From the first check to the last write the tree is ours: no prune removes the objects
    // checked here before the manifest naming them is live.
    const ServerLock lock(options.server, options.waiting);
    const Offered current = readOffered(options);
    // The new build expires as the one replaced does, after the days given or else its own (for a
    // channel's, else the live build's).
    std::optional<Manifest> live;
    if (options.channel)
        try {
            live = Manifest::fromJSON(
                ServerTree::readIfThere(options.server / ServerLayout::latest).value_or(""));
        } catch (const ManifestFormatError&) {
            // a channel's build goes by its own expiry alone
        }
    const std::optional<std::int64_t> expiresDays =
        ServerTree::expiryFor(options.server, current.manifest, options.expiresDays, "rollback", live);
    const std::int64_t next = refuseTarget(options, current.manifest, expiresDays);
    requireSigner(options, current, publicKey);
    const Manifest earlier = RecordedBuild::verified(options.server, options.to, "brought back");
    requireObjects(tree, earlier, options, next, expiresDays, start.progress);

    Result result;
    result.manifest = goLive(options, key, earlier, current.manifest.build, next, date, expiresDays);
    result.previous = current.manifest.build;
    result.publicKey = publicKey;
    result.objects = std::int64_t(ManifestObjects::byName(result.manifest).size());
    result.expiresDays = expiresDays;
    result.expiryCarried = expiresDays && !options.expiresDays;
    result.rolloutEnded = current.manifest.rolloutBuild;
    return result;
}

} // namespace Rollback
