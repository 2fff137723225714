/*
 * Gathers and checks what a release needs before the server tree is locked or written. readInput
 * rules out a wrong destination first, then loads the key, fills a manifest from the options and
 * scans the bundle, whose folders and links go into that manifest. The files' entries and sizes
 * are left for the step that writes the objects. A problem found on the way is thrown, so a caller
 * that gets an Input has one that passed these checks, and resultOf starts the report from it.
 */
#include <system_error>

#include "manifest/ServerLayout.h"
#include "manifest/Utf8.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ReleaseReport.h"
#include "tools/publish/ReleaseSteps.h"
#include "tools/publish/ServerTree.h"

namespace fs = std::filesystem;

namespace Publisher {

namespace {

// Notes that can't be read are refused before anything is written, like every other input.
std::string readNotes(const fs::path& file) {
    // An error while asking about the path counts as no finding here; the read below then meets
    // the same path and reports what is wrong.
    std::error_code error;
    if (fs::exists(file, error) && !fs::is_regular_file(file, error))
        throw Refusal("The release notes " + file.string() +
                      " aren't a file; --notes names a Markdown file.");
    std::optional<std::string> text;
    try {
        text = ServerTree::readIfThere(file);
    } catch (const std::system_error& e) {
        // A failed read becomes a Refusal with the system's own message, so it reaches the caller
        // like the other refusals of notes.
        throw Refusal(e.what());
    }
    if (!text)
        throw Refusal("Couldn't open the release notes " + file.string() + ": no such file.");
    if (!Utf8::isValid(*text))
        throw Refusal("The release notes " + file.string() + " aren't UTF-8 text.");
    return *text;
}

// A release into the mac folder of a server tree, or into any folder inside one, would start a
// second tree no launcher reads; the studio is told the root to give instead.
void refuseOutInsideTree(const fs::path& out) {
    std::error_code error;
    // Links and ".." are resolved first, so that a path leading into a tree by a detour is
    // recognised; the part that doesn't exist yet may stay, as a first release can name a new
    // folder.
    fs::path path = fs::weakly_canonical(fs::absolute(out), error);
    if (error)
        path = fs::absolute(out).lexically_normal();
    // A trailing slash leaves an empty last part: "srv/mac/" would not compare equal to the
    // platform folder's name until it is cut to "srv/mac".
    if (!path.has_filename())
        path = path.parent_path();
    const auto holds = [](const fs::path& folder, std::string_view name) {
        std::error_code ignored;
        return fs::exists(folder / name, ignored);
    };
    // The layout's paths start at the server root, so inside the platform folder only their last
    // part is looked for.
    const fs::path latest = fs::path(ServerLayout::latest).filename();
    const fs::path objects = fs::path(ServerLayout::files).filename();
    // The name alone isn't enough to refuse: a folder so called that holds neither the live
    // manifest nor the objects may be a server root itself.
    if (path.filename().string() == ServerLayout::platform &&
        (holds(path, latest.string()) || holds(path, objects.string())))
        throw Refusal("--out " + out.string() + " is the " + std::string(ServerLayout::platform) +
                      " folder of a server tree, and a release there would start another tree inside it "
                      "that no launcher reads; give the server root: --out " +
                      path.parent_path().string());
    // The search starts at the parent, so a server root that already has a live build passes, as
    // each later release needs. With a live build in /srv/game, --out /srv/game/mac/files is
    // refused once the climb reaches /srv/game.
    for (fs::path up = path.parent_path();; up = up.parent_path()) {
        if (holds(up, ServerLayout::latest))
            throw Refusal("--out " + out.string() + " lies inside the server tree " + up.string() +
                          ", and a release there would start another tree that no launcher reads; give "
                          "the server root: --out " +
                          up.string());
        // The file system's root is its own parent; it is looked into like the other folders
        // before the climb ends here.
        if (up == up.parent_path())
            break;
    }
}

// Links whose target a player's Mac may hold or not, unless the studio means to publish them.
void refuseExternalLinks(const std::vector<Manifest::Link>& links) {
    // Throws whatever the list holds, so the caller must have found at least one link and no leave
    // to publish it.
    std::string lines;
    for (const Manifest::Link& link : links)
        lines += "\n  " + link.path + " -> " + link.target;
    const bool one = links.size() == 1;
    throw Refusal(counted(std::int64_t(links.size()), "symbolic link", "symbolic links") + " in the bundle " +
                  (one ? "leads" : "lead") + " outside it, to what a player's Mac may hold there or not:" +
                  lines + "\nMake " + (one ? "its target" : "each target") +
                  " a relative path inside the bundle, or give --allow-external-links to publish " +
                  (one ? "it" : "them") + " as " + (one ? "it is." : "they are."));
}

// The manifest as the options describe it, before the bundle's content goes in.
Manifest describedManifest(const Options& options) {
    Manifest manifest;
    manifest.build = options.build;
    manifest.date = options.date.empty() ? ServerTree::today() : options.date;
    manifest.minimumLauncher = options.minimumLauncher;
    // Set from the option alone; a release that replaces another build may set it again once it
    // has read that build's expiry.
    if (options.expiresDays)
        manifest.expires = ServerTree::expiryAfter(*options.expiresDays);
    if (options.notes)
        manifest.notes = readNotes(*options.notes);
    if (!Utf8::isValid(manifest.date))
        throw PublishError("The release date isn't UTF-8 text.");
    manifest.channel = options.channel;
    return manifest;
}

// A channel's name is a part of the path and URL of its manifest; a staged rollout goes beside the
// live build, to a share of its players.
void refuseDestination(const Options& options) {
    if (options.channel && !ServerLayout::isChannelName(*options.channel))
        throw Refusal("--channel \"" + *options.channel + "\" isn't a channel's name: give 1 to " +
                      std::to_string(ServerLayout::channelNameMax) +
                      " letters (A to Z, a to z), digits and '-', such as beta.");
    if (!options.rolloutPercent)
        return;
    if (options.channel)
        throw Refusal("--rollout and --channel can't be given together: a staged rollout shares out the live "
                      "build's players, and a channel's build goes to every launcher on the channel.");
    // Both ends are left out: 0 would offer the build to nobody, and 100 is an ordinary release.
    if (*options.rolloutPercent < 1 || *options.rolloutPercent > 99)
        throw Refusal("--rollout takes a share of players from 1 to 99 (%), not " +
                      std::to_string(*options.rolloutPercent) +
                      "; to publish the build to every player, leave --rollout out.");
}

} // namespace

Input readInput(const Options& options) {
    if (options.build < 0 || options.minimumLauncher < 0)
        throw PublishError("Build numbers are whole numbers from 0 up.");
    refuseOutInsideTree(options.out);
    refuseDestination(options);
    const ReleaseKey key = ReleaseKey::load(options.key);
    Input input{key, key.publicKeyBase64(), {}, {}, {}, {}};
    // The chunk sizes are refused here too, before anything is read.
    const Chunker chunker(options.chunks);
    // The notes and date are checked before the bundle is scanned, so a mistyped notes path is
    // refused without walking the whole bundle.
    input.manifest = describedManifest(options);
    input.bundle = Bundle::scan(options.app);
    input.identity = input.bundle.identity();
    if (options.expectBundleId && input.identity.identifier != *options.expectBundleId)
        throw Refusal("The bundle's identifier is " + input.identity.identifier + ", not " +
                      *options.expectBundleId + " as --expect-bundle-id says; is this the right game?");
    input.externalLinks = input.bundle.externalLinks();
    // A repair passes even with such links: it publishes no new content, and the live build its
    // bundle must match may have gone out with them.
    if (!input.externalLinks.empty() && !options.allowExternalLinks && !options.repair)
        refuseExternalLinks(input.externalLinks);
    // The manifest's files stay empty here, because their entries come from cutting and storing
    // the content, which happens under the lock.
    input.manifest.app = input.bundle.app;
    input.manifest.directories = input.bundle.directories;
    input.manifest.links = input.bundle.links;
    return input;
}

// Only what the input already tells is filled in; the counts stay 0 and the comparison with the
// live build stays unset until the later steps add them.
Result resultOf(const Input& input) {
    Result result;
    result.publicKey = input.publicKey;
    result.externalLinks = input.externalLinks;
    result.bundleId = input.identity.identifier;
    return result;
}

} // namespace Publisher
