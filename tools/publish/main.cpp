// zirn-publish: the studio's release tool. Creates release keys, publishes game bundles in the
// layout the launcher installs from, and keeps the server tree: reports, verifies and prunes it.
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "manifest/ServerLayout.h"
#include "manifest/UtcTime.h"
#include "tools/publish/CommandLine.h"
#include "tools/publish/Pruner.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/ReleaseKey.h"
#include "tools/publish/ReleaseReport.h"
#include "tools/publish/Rollback.h"
#include "tools/publish/Rollout.h"
#include "tools/publish/ShellWord.h"
#include "tools/publish/TerminalProgress.h"
#include "tools/publish/TreeSource.h"
#include "tools/publish/Verifier.h"

namespace {

// What a command says before it waits for another zirn-publish's lock on the tree.
std::function<void()> waitingFor(const std::filesystem::path& server) {
    // The path is copied into the closure as a string, so the function can still be called after
    // `server` is gone. The message goes to stderr and leaves stdout to the command's own result.
    return [server = server.string()] {
        std::fprintf(stderr, "Waiting for another zirn-publish working in %s…\n", server.c_str());
    };
}

// Runs `work` with the progress it reports shown on the terminal under `label`; the line is
// cleared before the command prints anything.
template <typename Work> auto withProgress(const char* label, Work&& work) {
    // `display` is declared after `progress` and so is destroyed before it. Both end when `work`
    // returns or throws, which means that the display is already gone when main() prints an error.
    Progress progress;
    const TerminalProgress display(progress, label);
    return work(&progress);
}

int keygen(const Command& command) {
    const ReleaseKey key = ReleaseKey::generate(command.keyFile);
    // The public key is the only thing written to stdout, so a script can capture it as it is; the
    // advice below goes to stderr.
    std::printf("%s\n", key.publicKeyBase64().c_str());
    if (command.rootKey)
        std::fprintf(stderr,
                     "Created the root key %s. Keep it offline: it only signs the lists of release keys "
                     "(zirn-publish keys), never a release.\n"
                     "Build the launcher with -DZIRN_ROOT_KEY=%s\n",
                     command.keyFile.c_str(), key.publicKeyBase64().c_str());
    else
        std::fprintf(stderr,
                     "Created %s. Keep it secret and out of version control.\n"
                     "Build the launcher with -DZIRN_PUBLIC_KEY=%s\n",
                     command.keyFile.c_str(), key.publicKeyBase64().c_str());
    return 0;
}

// "repaired 2 damaged objects and 1 missing one"; empty when nothing was repaired.
std::string repairedText(std::int64_t damaged, std::int64_t missing) {
    // `one` and `ones` are endings put after `what`: count(1, "damaged object", "", "s") gives "1
    // damaged object", and with 2 it gives "2 damaged objects".
    const auto count = [](std::int64_t n, const char* what, const char* one, const char* ones) {
        return std::to_string(n) + " " + what + (n == 1 ? one : ones);
    };
    // When both counts are above zero, the second noun shrinks to "missing one", since "object"
    // was just said. With damaged 0 and missing 3 the last branch gives "repaired 3 missing
    // objects" instead.
    if (damaged > 0 && missing > 0)
        return "repaired " + count(damaged, "damaged object", "", "s") + " and " +
               count(missing, "missing one", "", "s");
    if (damaged > 0)
        return "repaired " + count(damaged, "damaged object", "", "s");
    if (missing > 0)
        return "repaired " + count(missing, "missing object", "", "s");
    // Callers test for this empty text: release() then says "nothing changed", and repair() takes
    // one of its two early returns.
    return {};
}

// A repair's patches that couldn't be made again as the manifest lists them: the files they make
// still come from their objects.
void warnNotRemade(const Publisher::Result& result) {
    // Patches and packs are warned about separately because launchers fall back differently for
    // each. The noun passed to counted() carries its verb, so that the sentence agrees with the
    // number.
    if (result.patchesNotRemade > 0)
        std::fprintf(stderr,
                     "Warning: %s missing or damaged, and couldn't be made again as the manifest lists them "
                     "(their earlier file is no longer in the tree, or this zstd makes other bytes); "
                     "launchers fetch the objects of the files they make instead. The next release makes "
                     "new ones.\n",
                     counted(result.patchesNotRemade, "patch is", "patches are").c_str());
    if (result.packsNotRemade > 0)
        std::fprintf(stderr,
                     "Warning: %s missing or damaged, and couldn't be made again as the manifest lists them "
                     "(an object they hold is missing or damaged); launchers fetch their objects one by one "
                     "instead. The next release makes new ones.\n",
                     counted(result.packsNotRemade, "pack is", "packs are").c_str());
}

int release(Command command) {
    // The command is taken by value because main() holds it as const and the callback must be
    // stored in it. It has to be set before the publisher starts, or there would be nothing to
    // call while the tree is locked. The other commands that take a Command by value do the same.
    command.release.waiting = waitingFor(command.release.out);
    const Publisher::Result result = withProgress(
        "Publishing", [&](Progress* progress) { return Publisher::release(command.release, progress); });
    const Manifest& m = result.manifest;
    for (const Manifest::Link& link : result.externalLinks)
        std::fprintf(stderr,
                     "Warning: the symbolic link %s leads outside the bundle, to %s; published as it is "
                     "(--allow-external-links).\n",
                     link.path.c_str(), link.target.c_str());
    // An empty previousBundleId stands for "no change to report", so it must stay empty when the
    // identifier is the same as before.
    if (!result.previousBundleId.empty())
        std::fprintf(stderr,
                     "Warning: the bundle's identifier changes from %s to %s (--new-bundle-id); macOS takes "
                     "build %lld for another app.\n",
                     result.previousBundleId.c_str(), result.bundleId.c_str(),
                     static_cast<long long>(m.build));
    // Worked out ahead of the `unchanged` test because both outcomes use it: a release whose
    // content is already published can still have replaced damaged or missing objects on the
    // server.
    const std::string repaired = repairedText(result.objectsDamaged, result.objectsMissing);
    warnNotRemade(result);
    // The leading space is for use in mid-sentence. Where the text follows a space already,
    // `channel.c_str() + 1` skips it: for channel beta, " on channel beta" becomes "on channel
    // beta".
    const std::string channel = m.channel ? " on channel " + *m.channel : std::string();
    // Publishing the same content again counts as success, with exit status 0. It returns before
    // the totals and the report, which describe a build newly published.
    if (result.unchanged) {
        std::printf("Build %lld of %s is already %s in %s with this content; %s.\n",
                    static_cast<long long>(m.build), m.app.c_str(), m.channel ? channel.c_str() + 1 : "live",
                    (command.release.out / ServerLayout::platform).c_str(),
                    repaired.empty() ? "nothing changed" : repaired.c_str());
        return 0;
    }
    // The channel text is a temporary string, and the pointer from c_str() is good only until this
    // whole printf expression ends. Moving that pointer into a variable would leave it dangling;
    // keep a std::string instead.
    std::printf("Published build %lld of %s to %s%s\n", static_cast<long long>(m.build), m.app.c_str(),
                (command.release.out / ServerLayout::platform).c_str(),
                m.channel ? (", channel " + *m.channel + "; the live build stays as it is").c_str() : "");
    // Set when the new build went out as a staged rollout beside the live one. The branch reads
    // rolloutPercent without testing it, so the publisher must set stillLive only for a release
    // that was given a percentage.
    if (result.stillLive)
        std::printf("  rolled out to %lld %% of players first; build %lld stays live for the others "
                    "(zirn-publish rollout widens, halts or completes it)\n",
                    static_cast<long long>(*command.release.rolloutPercent),
                    static_cast<long long>(*result.stillLive));
    if (result.rolloutEnded)
        std::printf("  ends the staged rollout of build %lld: every player gets build %lld\n",
                    static_cast<long long>(*result.rolloutEnded), static_cast<long long>(m.build));
    std::printf("  %s, %s, %s: %s, %s, %s to download\n",
                counted(std::int64_t(m.files.size()), "file", "files").c_str(),
                counted(std::int64_t(m.directories.size()), "directory", "directories").c_str(),
                counted(std::int64_t(m.links.size()), "link", "links").c_str(), megabytesText(m.size).c_str(),
                counted(result.objects, "object", "objects").c_str(), megabytesText(m.download).c_str());
    // What was already there is the difference of the two counts: with 120 objects in the build
    // and 15 written, the line says 105 were on the server.
    std::printf("  %s written (%s); %lld already on the server\n",
                counted(result.objectsWritten, "new object", "new objects").c_str(),
                megabytesText(result.bytesWritten).c_str(),
                static_cast<long long>(result.objects - result.objectsWritten));
    if (result.patches > 0)
        std::printf("  %s from earlier builds (%s)\n", counted(result.patches, "patch", "patches").c_str(),
                    megabytesText(result.patchBytes).c_str());
    if (result.packs > 0)
        std::printf("  %s of small objects (%s)\n", counted(result.packs, "pack", "packs").c_str(),
                    megabytesText(result.packBytes).c_str());
    // The text is built to run on from the repair summary: "repaired 1 missing object" is followed
    // by "of the server's, written again from the bundle".
    if (!repaired.empty())
        std::printf("  %s of the server's, written again from the bundle\n", repaired.c_str());
    std::printf("  signed by the release key %s\n", result.publicKey.c_str());
    // That the key changed can be known without knowing which key came before, so an empty
    // previousKey is worded as "another key". The release has gone through by now; this is a
    // warning and doesn't alter the exit status.
    if (result.keyChanged)
        std::fprintf(stderr,
                     "Warning: the build before this one was signed with %s. Launchers built with that "
                     "key stop updating: they refuse build %lld and every later one.\n",
                     result.previousKey.empty() ? "another key" : ("the key " + result.previousKey).c_str(),
                     static_cast<long long>(m.build));
    // The report is made from the output tree after the release has returned, so it shows the
    // state the release leaves behind, not the one it started from.
    std::printf("\n%s", ReleaseReport::of(command.release.out).text().c_str());
    return 0;
}

int report(const Command& command) {
    // The exit status says only that the report could be made; what the report contains has no
    // influence on it. Use verify() where a script needs a verdict.
    std::printf("%s", ReleaseReport::of(command.server).text().c_str());
    return 0;
}

int verify(const Command& command) {
    const std::string& server = command.verify.where;
    const Verifier::Outcome outcome = withProgress(
        "Verifying", [&](Progress* progress) { return Verifier::verify(command.verify, progress); });
    // Notes go to stderr and don't affect the result. Problems go to stdout, one per line, and a
    // single one is enough to make the command fail.
    for (const std::string& note : outcome.notes)
        std::fprintf(stderr, "%s\n", note.c_str());
    for (const std::string& problem : outcome.problems)
        std::printf("%s\n", problem.c_str());
    // Shared by both endings below. The summary of problems leaves it out when no build's objects
    // were checked, since there is then nothing to name after "of builds".
    const std::string what = counted(outcome.objects, "object", "objects") + " (" +
                             megabytesText(outcome.bytes) + ") of build" +
                             (outcome.builds.size() == 1 ? " " : "s ") + buildsText(outcome.builds);
    if (!outcome.problems.empty()) {
        std::printf("%zu problem%s in %s%s\n", outcome.problems.size(),
                    outcome.problems.size() == 1 ? "" : "s", server.c_str(),
                    outcome.builds.empty() ? "" : (", checked " + what).c_str());
        // This counts damaged or missing objects of the live build alone. Problems elsewhere, such
        // as a bad signature or an older build's object, are listed without a repair command.
        if (outcome.damaged > 0) {
            // The command goes on a line of its own, to be run as it is once the words in capitals
            // are replaced.
            const bool served = TreeSource::isURL(server);
            const std::string build = std::to_string(outcome.build);
            // After a rollback the live build holds an earlier build's content, and the studio has
            // to find that earlier bundle. If build 9 is live with the content of build 6, this
            // reads "the bundle of build 6 (whose content build 9 holds)".
            const std::string bundle = outcome.original
                                           ? "the bundle of build " + std::to_string(*outcome.original) +
                                                 " (whose content build " + build + " holds)"
                                           : "the bundle of build " + build;
            // Repair works on a directory, so for a URL the command shows the placeholder
            // SERVERDIR and the text asks for an upload afterwards. A local path is put in
            // directly. It and the app name are quoted for the shell, as either may contain
            // spaces.
            std::printf("To repair, run this with the release key as KEYFILE and %s as PATH/%s%s:\n"
                        "zirn-publish repair %s --key KEYFILE --app %s\n",
                        bundle.c_str(), outcome.app.c_str(),
                        served
                            ? ", SERVERDIR being the directory uploaded here; then upload its mac/files again"
                            : "",
                        served ? "SERVERDIR" : ShellWord::quoted(server).c_str(),
                        ShellWord::quoted("PATH/" + outcome.app).c_str());
        }
        // Status 1 lets a script tell a faulty tree from an intact one. It is also the status
        // main() gives for a general failure, such as a tree that can't be reached.
        return 1;
    }
    std::printf("Intact: %s, checked; the live manifest is signed by the key %s\n", what.c_str(),
                outcome.signer.c_str());
    return 0;
}

int prune(Command command) {
    command.prune.waiting = waitingFor(command.prune.server);
    const Pruner::Outcome o = Pruner::prune(command.prune);
    const bool dryRun = command.prune.dryRun;
    // A dry run prints the same lines with the same figures; only the wording changes, from
    // "Removed" and "freed" to "Would remove" and "to free".
    const char* remove = dryRun ? "Would remove" : "Removed";
    // Collects the builds kept because a rollout or a channel offers them. With build 12 live, 13
    // in a rollout and 14 on channel beta, the line begins "Keeping build 12 (live), build 13 (the
    // staged rollout's), build 14 (channel beta)", and the other kept builds follow after "and".
    std::string offered;
    if (o.rollout)
        offered += ", build " + std::to_string(*o.rollout) + " (the staged rollout's)";
    for (const auto& [channel, build] : o.channels)
        offered += ", build " + std::to_string(build) + " (channel " + channel + ")";
    std::printf("Keeping build %lld (live)%s%s%s.\n", static_cast<long long>(o.live), offered.c_str(),
                o.kept.empty() ? "" : " and ", buildsText(o.kept).c_str());
    // Without a history the pruner can't know of earlier builds, so the studio is told that the
    // latest manifest alone decided what is in use.
    if (!o.history)
        std::printf("This tree keeps no history of builds (it was published before zirn-publish kept one); "
                    "pruning from %s alone.\n",
                    std::string(ServerLayout::latest).c_str());
    if (!o.removed.empty())
        std::printf("%s from the history: build%s %s.\n", remove, o.removed.size() == 1 ? "" : "s",
                    buildsText(o.removed).c_str());
    if (!o.earlierOnChannels.empty())
        std::printf("Keeping build%s %s too: earlier builds of a channel, newer than the live build.\n",
                    o.earlierOnChannels.size() == 1 ? "" : "s", buildsText(o.earlierOnChannels).c_str());
    if (!o.unfinished.empty())
        std::printf("Left alone: build%s %s in the history never went live (a release that didn't finish).\n",
                    o.unfinished.size() == 1 ? "" : "s", buildsText(o.unfinished).c_str());
    std::printf("%s %s no kept build uses, %s %s; %s.\n", remove,
                counted(o.objectsRemoved, "object", "objects").c_str(), megabytesText(o.bytesFreed).c_str(),
                dryRun ? "to free" : "freed",
                counted(o.objectsKept, "object in use stays", "objects in use stay").c_str());
    // Being unused isn't enough for removal: an object newer than the live manifest may belong to
    // a release still being written. These are reported apart from the objects in use, so that the
    // studio doesn't wonder why their space wasn't freed.
    if (o.objectsRecent > 0) {
        const char* them = o.objectsRecent == 1 ? "it" : "them";
        std::printf("Kept %s (%s) newer than the live manifest: a release may still need %s. A prune after "
                    "the next release removes %s.\n",
                    counted(o.objectsRecent, "unused object", "unused objects").c_str(),
                    megabytesText(o.bytesRecent).c_str(), them, them);
    }
    return 0;
}

int rollback(Command command) {
    command.rollback.waiting = waitingFor(command.rollback.server);
    const Rollback::Result result = withProgress(
        "Checking", [&](Progress* progress) { return Rollback::rollback(command.rollback, progress); });
    const Manifest& m = result.manifest;
    // A rollback publishes old content under a build number of its own. With m.build 10, `to` 7
    // and previous 9, the line says that build 10 is live with the content of build 7, replacing
    // build 9.
    std::printf("Rolled back: build %lld of %s is %s in %s with the content of build %lld, replacing "
                "build %lld.\n",
                static_cast<long long>(m.build), m.app.c_str(),
                m.channel ? ("on channel " + *m.channel).c_str() : "live",
                (command.rollback.server / ServerLayout::platform).c_str(),
                static_cast<long long>(command.rollback.to), static_cast<long long>(result.previous));
    if (result.rolloutEnded)
        std::printf("  ends the staged rollout of build %lld: players who took it move to build %lld\n",
                    static_cast<long long>(*result.rolloutEnded), static_cast<long long>(m.build));
    // Only the objects of the target build are counted here. They are in the tree already, which
    // is why a rollback needs no bundle, and "nothing new written" speaks of objects, not of the
    // manifest.
    std::printf("  %s of build %lld checked intact; nothing new written\n",
                counted(result.objects, "object", "objects").c_str(),
                static_cast<long long>(command.rollback.to));
    std::printf("  signed by the release key %s\n", result.publicKey.c_str());
    // expiresDays guards the read of m.expires, so the two must be set together. When the period
    // was carried over, the line names its source: with previous 9 and 30 days it ends "in 30 days
    // as build 9 was given", followed by the option that changes it.
    if (result.expiresDays)
        std::printf("  expires %s, in %lld days%s\n", m.expires->c_str(),
                    static_cast<long long>(*result.expiresDays),
                    result.expiryCarried ? (" as build " + std::to_string(result.previous) +
                                            " was given (--expires DAYS gives another period)")
                                               .c_str()
                                         : "");
    std::printf("\n%s", ReleaseReport::of(command.rollback.server).text().c_str());
    return 0;
}

int rollout(Command command) {
    command.rollout.waiting = waitingFor(command.rollout.server);
    const Rollout::Result r = Rollout::rollout(command.rollout);
    const Manifest& m = r.live;
    const std::string mac = (command.rollout.server / ServerLayout::platform).string();
    // %lld needs a long long, whatever integer type holds the number, hence this cast and the
    // similar ones in the other commands.
    const auto build = static_cast<long long>(r.build);
    // A share of 0 is how a halted rollout is recorded, so it is worded as "was halted" and not as
    // "was 0 %".
    const std::string before =
        r.previousPercent > 0 ? "was " + std::to_string(r.previousPercent) + " %" : std::string("was halted");
    // The resulting manifest, not the option given, decides which of three endings is told: the
    // rollout's build is now live, it goes to a share of players, or it is halted. The first must
    // be tested first, because a missing percentage counts as 0 and a completed rollout without
    // one would otherwise be announced as halted.
    if (m.build == r.build)
        std::printf(
            "Build %lld of %s is live in %s for every player, replacing build %lld; the staged rollout "
            "is complete.\n",
            build, m.app.c_str(), mac.c_str(), static_cast<long long>(r.previousLive));
    else if (m.rolloutPercent.value_or(0) > 0)
        std::printf(
            "Build %lld of %s now goes to %lld %% of players (%s); build %lld stays live in %s for the "
            "others.\n",
            build, m.app.c_str(), static_cast<long long>(*m.rolloutPercent), before.c_str(),
            static_cast<long long>(m.build), mac.c_str());
    else
        std::printf("Halted the staged rollout of build %lld of %s in %s (%s): no new player takes it, those "
                    "who have it keep it, and build %lld stays live. To move them on, zirn-publish rollback "
                    "%s --key KEYFILE --to %lld\n",
                    build, m.app.c_str(), mac.c_str(), before.c_str(), static_cast<long long>(m.build),
                    ShellWord::quoted(command.rollout.server.string()).c_str(),
                    static_cast<long long>(m.build));
    // As in rollback(), m.expires is read on the strength of expiresDays alone; a manifest without
    // an expiry must leave both unset.
    if (r.expiresDays)
        std::printf("  %s expires %s, in %lld days\n", std::string(ServerLayout::latest).c_str(),
                    m.expires->c_str(), static_cast<long long>(*r.expiresDays));
    return 0;
}

int repair(Command command) {
    command.repair.waiting = waitingFor(command.repair.out);
    const Publisher::Result result = withProgress(
        "Checking", [&](Progress* progress) { return Publisher::repair(command.repair, progress); });
    const Manifest& m = result.manifest;
    const std::string repaired = repairedText(result.objectsDamaged, result.objectsMissing);
    // Names the earlier build when the repaired one holds its content after a rollback, since that
    // is the build the bundle has to match.
    const std::string content =
        result.original ? " (the content of build " + std::to_string(*result.original) + ")" : "";
    // Printed before the endings part, so that each of them, the early returns included, comes
    // with its warning.
    warnNotRemade(result);
    // With no object repaired but a patch or pack that couldn't be remade, the tree can't be
    // called intact, so this case must come before the plain one below. For example, 0 damaged, 0
    // missing and 1 patch not remade gives "nothing else to repair". The status is still 0, as
    // launchers can fetch the objects instead.
    if (repaired.empty() && result.patchesNotRemade + result.packsNotRemade > 0) {
        std::printf("Build %lld of %s%s in %s: nothing else to repair; nothing changed.\n",
                    static_cast<long long>(m.build), m.app.c_str(), content.c_str(),
                    (command.repair.out / ServerLayout::platform).c_str());
        return 0;
    }
    if (repaired.empty()) {
        std::printf("Build %lld of %s%s in %s: its %s are there and intact; nothing changed.\n",
                    static_cast<long long>(m.build), m.app.c_str(), content.c_str(),
                    (command.repair.out / ServerLayout::platform).c_str(),
                    counted(result.objects, "object", "objects").c_str());
        return 0;
    }
    // Reached only when at least one object was written again. The manifest keeps its build number
    // and content, so players see no new release.
    std::printf("Build %lld of %s%s in %s: %s (%s written from the bundle); nothing live changed.\n",
                static_cast<long long>(m.build), m.app.c_str(), content.c_str(),
                (command.repair.out / ServerLayout::platform).c_str(), repaired.c_str(),
                megabytesText(result.bytesWritten).c_str());
    return 0;
}

int keys(Command command) {
    command.keys.waiting = waitingFor(command.keys.server);
    const KeyRotation::Result result = KeyRotation::publish(command.keys);
    // The list holds its expiry as a time value and needs formatting here, whereas a manifest's
    // `expires` is text already and is printed directly.
    std::printf("Published version %lld of the list of release keys in %s, expiring %s:\n",
                static_cast<long long>(result.list.version),
                (command.keys.server / ServerLayout::platform).c_str(),
                UtcTime::format(result.list.expires).c_str());
    for (const std::string& key : result.list.releaseKeys)
        std::printf("  %s\n", key.c_str());
    std::printf("signed by the root key %s (ZIRN_ROOT_KEY)\n", result.rootKey.c_str());
    return 0;
}

int refresh(Command command) {
    command.refresh.waiting = waitingFor(command.refresh.server);
    const Refresh::Result r = Refresh::refresh(command.refresh);
    const Manifest& m = r.live;
    // m.expires is read without a test: refresh exists to set an expiry, and this line relies on
    // the returned manifest having one.
    std::printf("Build %lld of %s in %s now expires %s.\n", static_cast<long long>(m.build), m.app.c_str(),
                (command.refresh.server / ServerLayout::platform).c_str(), m.expires->c_str());
    // A missing percentage is passed on as 0, the same reading rollout() gives it.
    if (m.rolloutBuild)
        std::printf("  its staged rollout of build %lld stays as it was (%s)\n",
                    static_cast<long long>(*m.rolloutBuild),
                    Rollout::shareText(m.rolloutPercent.value_or(0)).c_str());
    for (const auto& [channel, manifest] : r.channels)
        std::printf("  so does build %lld on channel %s\n", static_cast<long long>(manifest.build),
                    channel.c_str());
    return 0;
}

// libstdc++ describes a file-system failure as "filesystem error: cannot OPERATION: REASON [PATH]";
// the studio sees "Cannot OPERATION: REASON [PATH]".
std::string described(const std::filesystem::filesystem_error& e) {
    std::string text = e.what();
    // The prefix is 18 characters long, counting its final space; the two must be changed
    // together. "filesystem error: cannot rename: REASON" becomes "Cannot rename: REASON". Text
    // from a library that words it otherwise keeps everything but its first letter's case.
    if (text.starts_with("filesystem error: "))
        text = text.substr(18);
    // The test guards text[0] against an empty message. The cast matters because std::toupper is
    // undefined for negative values, which a plain char can hold for bytes outside ASCII.
    if (!text.empty())
        text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

int main(int argc, char** argv) {
    try {
        // Parsing is inside the try block so that a mistake in the arguments reaches the
        // UsageError handler below. argv[0], the program's name, is left out.
        const Command command = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        // Each case returns its command's exit status: 0 for success, or 1 when verify() found
        // problems. The other failures arrive as exceptions and get their status in the handlers.
        switch (command.kind) {
        case Command::Kind::help:
            std::fputs(usageText(command.helpFor).c_str(), stdout);
            return 0;
        case Command::Kind::keygen:
            return keygen(command);
        case Command::Kind::release:
            return release(command);
        case Command::Kind::report:
            return report(command);
        case Command::Kind::verify:
            return verify(command);
        case Command::Kind::prune:
            return prune(command);
        case Command::Kind::rollback:
            return rollback(command);
        case Command::Kind::rollout:
            return rollout(command);
        case Command::Kind::keys:
            return keys(command);
        case Command::Kind::refresh:
            return refresh(command);
        case Command::Kind::repair:
            return repair(command);
        }
    } catch (const UsageError& e) {
        // A mistake in one command is followed by that command's usage alone.
        std::fprintf(stderr, "zirn-publish: %s\n\n%s", e.what(), usageText(e.command).c_str());
        return 2;
    } catch (const Refusal& e) {
        // A refusal shares status 2 with a usage error but shows no usage text, since the message
        // itself says what stood in the way.
        std::fprintf(stderr, "zirn-publish: %s\n", e.what());
        return 2;
    } catch (const std::filesystem::filesystem_error& e) {
        // filesystem_error derives from std::exception, so this handler must stay above the
        // general one, or described() would not be used.
        std::fprintf(stderr, "zirn-publish: %s\n", described(e).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zirn-publish: %s\n", e.what());
        return 1;
    }
    // Reached only if the command's kind matches none of the cases above; a new kind without a
    // case would end here, with status 1 and no message.
    return 1;
}
