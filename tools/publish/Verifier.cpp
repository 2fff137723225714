#include "tools/publish/Verifier.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <zlib.h>

#include "manifest/Ed25519.h"
#include "manifest/KeyList.h"
#include "manifest/LauncherError.h"
#include "manifest/Manifest.h"
#include "manifest/ManifestObjects.h"
#include "manifest/Protocol.h"
#include "manifest/ServerLayout.h"
#include "manifest/Sha256.h"
#include "manifest/UtcTime.h"
#include "tools/publish/CommandStart.h"
#include "tools/publish/ServerTree.h"
#include "tools/publish/TreeSource.h"

namespace Verifier {

namespace {

std::optional<std::string> gunzip(const std::string& packed) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = uInt(packed.size());
    std::string content;
    char buffer[65536];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        content.append(buffer, sizeof buffer - stream.avail_out);
    }
    const bool ok = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return ok ? std::optional(content) : std::nullopt;
}

struct Checked {
    std::string json; // as read, when there
    std::optional<Manifest> manifest;
    std::string key;
    bool refused = false; // the signature doesn't verify against the key
};

// One manifest and its signature: against the given key, else the key recorded for its build.
// The manifest comes back whenever it reads, so that its objects are checked even when its
// signature is at fault. `served`: a tree over HTTP without the history, which needn't be uploaded.
Checked checkSigned(TreeSource& tree, const std::string& name, const std::optional<std::string>& givenKey,
                    std::vector<std::string>& problems, bool served = false) {
    Checked checked;
    const std::optional<std::string> json = tree.read(name);
    if (!json) {
        problems.push_back(name + ": missing");
        return checked;
    }
    checked.json = *json;
    try {
        checked.manifest = Manifest::fromJSON(*json);
    } catch (const std::exception& e) {
        problems.push_back(name + ": isn't a manifest (" + e.what() + ")");
    }
    std::optional<std::string> key = givenKey;
    if (!key && checked.manifest)
        key = tree.recordedKey(checked.manifest->build);
    const std::optional<std::string> signature = tree.read(ServerLayout::signatureOf(name));
    if (!signature) {
        problems.push_back(ServerLayout::signatureOf(name) + ": missing");
    } else if (!key) {
        if (checked.manifest && served)
            problems.push_back(
                ServerLayout::signatureOf(name) +
                ": not checked: a served tree without the history needs --public-key KEY, the "
                "public key keygen printed (ZIRN_PUBLIC_KEY in the launcher's build settings)");
        else if (checked.manifest)
            problems.push_back(ServerLayout::signatureOf(name) +
                               ": not checked: the tree doesn't record the key that signed it (it was "
                               "published before zirn-publish kept a history); give --public-key KEY");
    } else {
        try {
            Manifest::verified(*json, *signature, *key);
            checked.key = *key;
        } catch (const LauncherError&) {
            checked.refused = true;
            problems.push_back(ServerLayout::signatureOf(name) + ": doesn't verify against the key " + *key);
        } catch (const std::exception&) {
            // not a manifest: said above
        }
    }
    return checked;
}

// A manifest (the live one, else `name`) that no key of the list signed is refused by every
// launcher that has read it.
void requireListedSigner(TreeSource& tree, const std::string& json, const KeyList& list, Outcome& outcome,
                         const std::string& name = std::string(ServerLayout::latest)) {
    const std::string signature = tree.read(ServerLayout::signatureOf(name)).value_or("");
    if (std::none_of(list.releaseKeys.begin(), list.releaseKeys.end(),
                     [&](const std::string& key) { return Ed25519::verifies(json, signature, key); }))
        outcome.problems.push_back(name + ": not signed by any key of " + std::string(ServerLayout::keys) +
                                   " (version " + std::to_string(list.version) +
                                   "), so launchers built with the root key refuse it");
}

// Without the root key, the list of release keys is read as it is: a live manifest that no key of
// it signed is refused by every launcher that has read the list, whoever signed the list.
void checkListed(TreeSource& tree, const std::string& json, Outcome& outcome) {
    const std::string keys(ServerLayout::keys);
    const std::optional<std::string> list = tree.read(keys);
    if (!list)
        return;
    outcome.notes.push_back("The signature of " + keys +
                            " was not checked: that needs the root key, --root-key-public ROOT.");
    try {
        requireListedSigner(tree, json, KeyList::fromJSON(*list), outcome);
    } catch (const LauncherError& e) {
        outcome.problems.push_back(keys + ": " + e.message);
    }
}

// What launchers built with a root key check besides: that the list of release keys verifies and
// names the key of the live build, and that neither the list nor the manifest has expired. What
// expires within a week is told, with the command that renews it.
void checkTrust(TreeSource& tree, const Options& options, const Manifest& manifest, const std::string& json,
                Outcome& outcome) {
    constexpr std::int64_t week = 7 * 86400;
    const std::int64_t now = UtcTime::now();
    const auto expiry = [&](const std::string& name, std::int64_t at, const std::string& renew) {
        if (at < now)
            outcome.problems.push_back(name + ": expired on " + UtcTime::format(at) + "; " + renew);
        else if (at < now + week)
            outcome.notes.push_back(name + " expires on " + UtcTime::format(at) + ", within 7 days; " +
                                    renew);
    };
    const std::string latest(ServerLayout::latest), keys(ServerLayout::keys);
    if (manifest.expires) {
        if (const std::optional<std::int64_t> at = UtcTime::parse(*manifest.expires))
            expiry(latest, *at, "renew it with zirn-publish refresh");
        else
            outcome.problems.push_back(latest + ": its expiry \"" + *manifest.expires + "\" can't be read");
    }
    if (!options.rootKeyPublic) {
        checkListed(tree, json, outcome);
        return;
    }
    if (!manifest.expires)
        outcome.problems.push_back(latest +
                                   ": names no expiry, so launchers built with a root key refuse it; "
                                   "give it one with zirn-publish refresh");
    const std::optional<std::string> list = tree.read(keys);
    if (!list) {
        outcome.notes.push_back("The server offers no " + keys +
                                ": launchers built with a root key trust the "
                                "release key they were built with, or the list they accepted last.");
        return;
    }
    const std::optional<std::string> signature = tree.read(std::string(ServerLayout::keysSignature));
    if (!signature) {
        outcome.problems.push_back(std::string(ServerLayout::keysSignature) + ": missing");
        return;
    }
    try {
        const KeyList accepted = KeyList::verified(*list, *signature, *options.rootKeyPublic);
        expiry(keys, accepted.expires, "publish the next list with zirn-publish keys");
        requireListedSigner(tree, json, accepted, outcome);
    } catch (const LauncherError& e) {
        outcome.problems.push_back(keys + ": " + e.message);
    }
}

using Objects = std::map<std::string, ManifestObjects::Object>;

// A release replaces the manifest and then its signature; a check that falls between the two
// sees a signature that doesn't match, so it looks once more, as launchers do.
Checked checkLive(TreeSource& tree, const Options& options, bool served, Outcome& outcome) {
    const std::string latest(ServerLayout::latest);
    std::vector<std::string> problems;
    Checked live = checkSigned(tree, latest, options.publicKey, problems, served);
    if (live.refused) {
        std::this_thread::sleep_for(Protocol::signatureRetry);
        problems.clear();
        live = checkSigned(tree, latest, options.publicKey, problems, served);
    }
    outcome.problems = problems;
    return live;
}

// The compressed copy a web server may send in its place must hold the very same bytes.
void checkGzip(TreeSource& tree, const std::string& json, Outcome& outcome,
               const std::string& latest = std::string(ServerLayout::latest)) {
    const std::string latestGzip = latest + ".gz";
    if (const std::optional<std::string> gz = tree.read(latestGzip)) {
        if (gunzip(*gz) != json)
            outcome.problems.push_back(latestGzip + ": doesn't hold the bytes of " + latest +
                                       ", which web servers that send it to clients accepting gzip would "
                                       "serve instead");
    }
}

// The live build must be in the history, exactly as it is live.
void checkRecorded(TreeSource& tree, const Manifest& manifest, const std::string& json,
                   const std::vector<std::int64_t>& history, bool served, Outcome& outcome) {
    const std::string latest(ServerLayout::latest);
    if (served) {
        outcome.notes.push_back("The server doesn't serve the history of builds (" +
                                std::string(ServerLayout::builds) +
                                ", which launchers don't read); checked from " + latest + " alone.");
        return;
    }
    if (history.empty()) {
        outcome.notes.push_back(
            "This tree keeps no history of builds (it was published before zirn-publish kept "
            "one); checked from " +
            latest + " alone.");
        return;
    }
    const std::string own = ServerLayout::historyManifest(manifest.build);
    const std::optional<std::string> recorded = tree.read(own);
    if (!recorded)
        outcome.problems.push_back(own + ": missing; the live build isn't in the history");
    else if (*recorded != json)
        outcome.problems.push_back(own + ": differs from " + latest + ", though both are build " +
                                   std::to_string(manifest.build));
}

// The objects `manifest` names, each told by its build (after `whose`: "channel beta's ") and file,
// into `objects`.
void addObjects(const Manifest& manifest, Objects& objects, Outcome& outcome, const std::string& whose = {}) {
    for (auto& [name, object] : ManifestObjects::byName(manifest)) {
        object.usedBy = whose + "build " + std::to_string(manifest.build) + ", " + object.usedBy;
        objects.try_emplace(name, object);
    }
    outcome.builds.push_back(manifest.build);
}

// Each channel's manifest as the live one is checked: its signature (against the given key, else
// the key recorded for its build), a key of the list of release keys, its expiry and compressed
// copy; its objects join those checked.
void addChannels(TreeSource& tree, const Options& options, bool served, Objects& objects, Outcome& outcome) {
    const std::optional<std::string> keys = tree.read(std::string(ServerLayout::keys));
    for (const std::string& channel : tree.channels()) {
        const std::string name = ServerLayout::channelLatest(channel);
        const Checked checked = checkSigned(tree, name, options.publicKey, outcome.problems, served);
        if (!checked.manifest)
            continue;
        if (keys)
            try {
                requireListedSigner(tree, checked.json, KeyList::fromJSON(*keys), outcome, name);
            } catch (const LauncherError&) {
                // said of the live manifest
            }
        if (checked.manifest->expires)
            if (const std::optional<std::int64_t> at = UtcTime::parse(*checked.manifest->expires);
                at && *at < UtcTime::now())
                outcome.problems.push_back(name + ": expired on " + UtcTime::format(*at) +
                                           "; renew it with zirn-publish refresh");
        checkGzip(tree, checked.json, outcome, name);
        addObjects(*checked.manifest, objects, outcome, "channel " + channel + "'s ");
    }
}

// The build a staged rollout offers, as a launcher takes it: the file the live manifest names, of
// the digest it announces, decoding to the build it announces; its objects join those checked.
void addRollout(TreeSource& tree, const Manifest& live, Objects& objects, Outcome& outcome) {
    const std::string latest(ServerLayout::latest);
    const int keys = live.rolloutBuild.has_value() + live.rolloutPercent.has_value() +
                     live.rolloutManifest.has_value() + live.rolloutSha256.has_value();
    if (keys == 0)
        return;
    if (keys < 4) {
        outcome.problems.push_back(
            latest + ": announces a staged rollout without all of rolloutBuild, rolloutPercent, "
                     "rolloutManifest and rolloutSha256, so launchers can't take it");
        return;
    }
    const std::string build = std::to_string(*live.rolloutBuild);
    if (*live.rolloutPercent < 0 || *live.rolloutPercent > 99)
        outcome.problems.push_back(latest + ": rolls build " + build + " out to " +
                                   std::to_string(*live.rolloutPercent) + " % of players, not 0 to 99");
    const std::string& name = *live.rolloutManifest;
    const std::optional<std::string> json = tree.read(name);
    if (!json) {
        outcome.problems.push_back(name + ": missing; launchers can't take build " + build + ", which " +
                                   latest + " rolls out");
        return;
    }
    if (const std::string digest = Sha256::hex(*json); digest != *live.rolloutSha256) {
        outcome.problems.push_back(name + ": its bytes hash to " + digest + ", not to " +
                                   *live.rolloutSha256 + " as " + latest +
                                   " announces; launchers refuse build " + build);
        return;
    }
    Manifest manifest;
    try {
        manifest = Manifest::fromJSON(*json);
    } catch (const std::exception& e) {
        outcome.problems.push_back(name + ": isn't a manifest (" + e.what() + ")");
        return;
    }
    if (manifest.build != *live.rolloutBuild) {
        outcome.problems.push_back(name + ": is the manifest of build " + std::to_string(manifest.build) +
                                   ", but " + latest + " rolls out build " + build);
        return;
    }
    addObjects(manifest, objects, outcome, "the rollout's ");
}

// Whether the history's manifest of `build` was published to a channel.
bool historyNamesChannel(TreeSource& tree, std::int64_t build) {
    try {
        const std::optional<std::string> json = tree.read(ServerLayout::historyManifest(build));
        return json && Manifest::fromJSON(*json).channel;
    } catch (const ManifestFormatError&) {
        return false; // told where it is checked
    }
}

// --all: the builds in the history before the live one, each against the key that signed it.
void addEarlierBuilds(TreeSource& tree, const Options& options, const std::vector<std::int64_t>& history,
                      std::int64_t live, Objects& objects, Outcome& outcome) {
    const std::set<std::int64_t> checked(outcome.builds.begin(), outcome.builds.end());
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (*it == live || checked.contains(*it))
            continue;
        // A channel's earlier build above the live one went to its players: it is checked as any
        // earlier build.
        if (*it > live && !historyNamesChannel(tree, *it)) {
            outcome.notes.push_back("Build " + std::to_string(*it) +
                                    " in the history never went live (a release that didn't finish); not "
                                    "checked. The next release replaces it.");
            continue;
        }
        const std::optional<std::string> key = tree.recordedKey(*it);
        const Checked earlier = checkSigned(tree, ServerLayout::historyManifest(*it),
                                            key ? key : options.publicKey, outcome.problems);
        if (earlier.manifest)
            addObjects(*earlier.manifest, objects, outcome);
    }
}

// Every object read and checked; one problem line each that isn't intact, in the order of names.
void checkObjects(TreeSource& tree, const Objects& objects, const std::set<std::string>& ofLive,
                  CommandStart& start, Outcome& outcome) {
    const TreeSource::Objects list(objects.begin(), objects.end());
    for (const auto& [name, fault] : tree.faultsOf(list, start.progress)) {
        outcome.problems.push_back(name + ": " + fault.text() + " (" + objects.at(name).usedBy + ")");
        outcome.damaged += ofLive.contains(name);
    }
    outcome.objects = std::int64_t(list.size());
    outcome.bytes = start.progress.done;
}

} // namespace

Outcome verify(const Options& options, Progress* progress) {
    CommandStart start(options.threads, progress);
    const std::unique_ptr<TreeSource> tree = TreeSource::open(options.where, start.threads);
    Outcome outcome;
    const std::vector<std::int64_t> history = tree->history();
    const bool served = history.empty() && TreeSource::isURL(options.where);
    const Checked live = checkLive(*tree, options, served, outcome);
    if (!live.manifest)
        return outcome;
    const Manifest& manifest = *live.manifest;
    outcome.build = manifest.build;
    outcome.app = manifest.app;
    outcome.signer = live.key;

    checkTrust(*tree, options, manifest, live.json, outcome);
    checkGzip(*tree, live.json, outcome);
    checkRecorded(*tree, manifest, live.json, history, served, outcome);
    Objects objects;
    addObjects(manifest, objects, outcome);
    std::set<std::string> ofLive;
    for (const auto& [name, object] : objects)
        ofLive.insert(name);
    addRollout(*tree, manifest, objects, outcome);
    addChannels(*tree, options, served, objects, outcome);
    if (options.all)
        addEarlierBuilds(*tree, options, history, manifest.build, objects, outcome);
    checkObjects(*tree, objects, ofLive, start, outcome);
    if (outcome.damaged > 0 && !history.empty())
        outcome.original = tree->contentOrigin(manifest);
    return outcome;
}

} // namespace Verifier
