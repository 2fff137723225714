/*
 * Builds the launcher's states and its sentences. Each Transition function takes a state by value,
 * changes what its event concerns and returns it, so untouched fields such as the channel carry
 * over. Most changes of phase go through said(), while the progress functions rewrite just the
 * fraction and the detail between them. The Wording functions turn their arguments into text and
 * keep nothing; some of that text ends up in a state, some in a LauncherError. Decisions rest on
 * the phase and outcome set here, so a sentence can be reworded without changing what the launcher
 * does.
 */
#include "updater/Wording.h"

#include <algorithm>
#include <utility>

#include <QStringList>

#include "manifest/Release.h"
#include "manifest/UpdatePlan.h"
#include "manifest/UtcTime.h"
#include "platform/FileIO.h"
#include "transfer/Megabytes.h"
#include "updater/BuildVerify.h"
#include "updater/RemoveTree.h"

using Phase = UpdaterState::Phase;
using Outcome = UpdaterState::Outcome;

// The switch has no default, so a compiler that warns of unhandled enumerators points here when a
// phase is added. finalLine() prints these names, so renaming one changes the headless output.
const char* phaseName(Phase phase) {
    switch (phase) {
    case Phase::checking:
        return "checking";
    case Phase::downloading:
        return "downloading";
    case Phase::installing:
        return "installing";
    case Phase::ready:
        return "ready";
    case Phase::waitingForGame:
        return "waitingForGame";
    case Phase::failed:
        return "failed";
    }
    // Reached only by a value outside the enumerators, which then counts as a failure.
    return "failed";
}

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::running:
        return "running";
    case Outcome::upToDate:
        return "upToDate";
    case Outcome::checkFailed:
        return "checkFailed";
    case Outcome::launcherTooOld:
        return "launcherTooOld";
    case Outcome::updateUnfinished:
        return "updateUnfinished";
    case Outcome::repairUnfinished:
        return "repairUnfinished";
    case Outcome::gameDidNotStart:
        return "gameDidNotStart";
    case Outcome::paused:
        return "paused";
    }
    // No enumerator has this text, so a stray value can't pass for a real outcome.
    return "another outcome";
}

namespace {

// "212 MB of 486 MB", then " · 18 MB/s" once anything moves.
QString amountAndSpeed(std::int64_t done, std::int64_t total, std::int64_t speed) {
    QString text = Megabytes(done) + QStringLiteral(" of ") + Megabytes(total);
    // Below one byte a second the amount stands alone, so a transfer that hasn't begun, or has
    // stalled, shows no speed.
    if (speed >= 1)
        text += QStringLiteral(" · ") + Wording::speed(speed);
    return text;
}

// "1 file", "2 files": a count with its noun, one or more.
template <typename Count> QString counted(Count n, const char* one, const char* more) {
    // Only exactly 1 takes the singular; 0 takes the plural, as in "0 files".
    return QString::number(n) + ' ' + QString::fromUtf8(n == 1 ? one : more);
}

double fraction(std::int64_t done, std::int64_t total) {
    // A total of 0 means there is nothing to do, which counts as done and avoids dividing by zero.
    // 50 of 200 gives 0.25.
    return total > 0 ? double(done) / double(total) : 1.0;
}

// Sets the whole announcement at once and clears `aside`, since the status tells of the operation
// itself again. progress, installedBuild and canPlay pass through, so a caller that changes them
// does it on `from` before moving it in.
UpdaterState said(UpdaterState state, Phase phase, Outcome outcome, QString status, QString detail) {
    state.phase = phase;
    state.outcome = outcome;
    state.status = std::move(status);
    state.detail = std::move(detail);
    state.aside = false;
    return state;
}

} // namespace

namespace Transition {

// The empty detail wipes what the last operation left under the status. progress keeps its old
// value, unlike in verifying(), which shares this phase.
UpdaterState checking(UpdaterState from) {
    return said(std::move(from), Phase::checking, Outcome::running, QStringLiteral("Checking for updates…"),
                QString());
}

// Shares its outcome with a check that failed, so failedToUpdate() holds here too. The phase is
// failed whatever canPlay says.
UpdaterState noGameHome(UpdaterState from, const QString& problem) {
    return said(std::move(from), Phase::failed, Outcome::checkFailed,
                QStringLiteral("Couldn't check for updates."), problem);
}

// `playable` picks the phase and the wording but isn't stored: canPlay stays as recordRead() or
// another transition set it. With a playable build the phase is ready, and the outcome alone marks
// the failure.
UpdaterState checkFailed(UpdaterState from, const QString& description, bool playable) {
    if (!playable)
        return said(std::move(from), Phase::failed, Outcome::checkFailed,
                    QStringLiteral("Couldn't reach the update server."), description);
    // Built before `from` is moved away below, as it reads installedBuild. For build 41 it ends
    // "You can still play Build 41."; with no number known, "You can still play the game."
    const QString detail = description + QStringLiteral(" You can still play ") +
                           Wording::buildText(from.installedBuild) + QStringLiteral(".");
    return said(std::move(from), Phase::ready, Outcome::checkFailed,
                QStringLiteral("Couldn't check for updates."), detail);
}

UpdaterState withNotes(UpdaterState from, const QString& notes) {
    from.notes = notes;
    return from;
}

// The flag is separate from the outcome, which the next check overwrites. No transition here
// lowers it, so it carries on through later states.
UpdaterState launcherTooOld(UpdaterState from, bool playable) {
    from.newLauncherNeeded = true;
    return said(std::move(from), playable ? Phase::ready : Phase::failed, Outcome::launcherTooOld,
                QStringLiteral("This launcher is too old for the latest build."),
                QStringLiteral("Download the new launcher from the update page."));
}

// Sets the build number and canPlay along with the outcome, so callers needn't go through
// recordRead() first. repaired() builds on the result.
UpdaterState upToDate(UpdaterState from, std::int64_t build) {
    from.installedBuild = build;
    from.canPlay = true;
    return said(std::move(from), Phase::ready, Outcome::upToDate, QStringLiteral("Up to date"),
                Wording::buildText(build));
}

// Takes in what is installed without touching phase, outcome or sentences, so it doesn't disturb
// what is being shown. An empty `build` drops the old number.
UpdaterState recordRead(UpdaterState from, std::optional<std::int64_t> build, bool playable) {
    from.installedBuild = build;
    from.canPlay = playable;
    return from;
}

UpdaterState waitingForGame(UpdaterState from, std::int64_t target) {
    return said(std::move(from), Phase::waitingForGame, Outcome::running,
                QStringLiteral("Close ZIRN to update it"),
                Wording::buildText(target) + QStringLiteral(" is ready to download."));
}

// Uses the same phase and outcome as waitingForGame(), so only the sentences tell which of the two
// is being waited for.
UpdaterState waitingForLauncher(UpdaterState from) {
    return said(std::move(from), Phase::waitingForGame, Outcome::running,
                QStringLiteral("Another launcher is updating ZIRN…"),
                QStringLiteral("This one goes on when it's done."));
}

// Doesn't go through said() and leaves `detail` alone: the earlier text stays until
// downloadProgress() writes the first amount. `target` matters for an update only; the other two
// kinds don't name a build.
UpdaterState downloading(UpdaterState from, Download kind, std::int64_t target) {
    from.phase = Phase::downloading;
    from.outcome = Outcome::running;
    from.aside = false;
    // An earlier install leaves the bar full, so a new download has to empty it.
    from.progress = 0;
    switch (kind) {
    case Download::firstInstall:
        from.status = QStringLiteral("Downloading ZIRN…");
        break;
    case Download::update:
        from.status = QStringLiteral("Updating to ") + Wording::buildText(target) + QStringLiteral("…");
        break;
    case Download::repair:
        from.status = QStringLiteral("Repairing ZIRN…");
        break;
    }
    return from;
}

// Follows downloading(), whose phase, outcome and status it keeps. 212 MB of 486 MB sets progress
// to about 0.44, and the detail names the same two amounts.
UpdaterState downloadProgress(UpdaterState from, std::int64_t done, std::int64_t total, std::int64_t speed) {
    from.progress = fraction(done, total);
    from.detail = amountAndSpeed(done, total, speed);
    return from;
}

UpdaterState installing(UpdaterState from) {
    // The last reading may have come before the final bytes, so the bar is filled here rather than
    // left just short.
    from.progress = 1;
    return said(std::move(from), Phase::installing, Outcome::running, QStringLiteral("Installing…"),
                QString());
}

// canPlay and the phase follow the same `playable`, so an update that stopped early still ends in
// ready while a build can be run. The outcome keeps the two cases apart: failedToUpdate() is true
// for an unfinished update and false for an unfinished repair.
UpdaterState unfinished(UpdaterState from, bool repair, const QString& description, bool playable) {
    from.canPlay = playable;
    return said(std::move(from), playable ? Phase::ready : Phase::failed,
                repair ? Outcome::repairUnfinished : Outcome::updateUnfinished,
                repair ? QStringLiteral("The repair didn't finish.")
                       : QStringLiteral("The update didn't finish."),
                description);
}

// A pause has an outcome of its own, so failedToUpdate() doesn't count it as a failure, even when
// the phase is failed because nothing can be played. progress isn't touched, and the bar stays
// where the download stopped.
UpdaterState downloadPaused(UpdaterState from, bool playable) {
    from.canPlay = playable;
    return said(std::move(from), playable ? Phase::ready : Phase::failed, Outcome::paused,
                QStringLiteral("Download paused"),
                QStringLiteral("What has arrived is kept; Resume goes on from there."));
}

// For an installed build above the server's, say 52 against 50: the files of 50 can't mend 52. The
// phase is ready without asking, and canPlay keeps the value it had.
UpdaterState repairFromOlder(UpdaterState from, std::int64_t installed, std::int64_t latest) {
    return said(std::move(from), Phase::ready, Outcome::repairUnfinished,
                QStringLiteral("The repair didn't finish."),
                Wording::buildText(installed) + QStringLiteral(" is newer than the update server's ") +
                    Wording::buildText(latest) + QStringLiteral(", so it can't be repaired from there."));
}

UpdaterState repaired(UpdaterState from, std::int64_t build, std::size_t putRight) {
    UpdaterState state = upToDate(std::move(from), build);
    // Has to come after upToDate(), which overwrites the detail. Build 52 with three files put
    // right reads "Build 52 · Repaired 3 files."
    state.detail += QStringLiteral(" · ") + Wording::repairSummary(putRight);
    return state;
}

// Borrows the checking phase, so phaseName() gives "checking" during a verification as well. The
// bar starts empty for verifyProgress() to fill.
UpdaterState verifying(UpdaterState from) {
    from.progress = 0;
    return said(std::move(from), Phase::checking, Outcome::running, QStringLiteral("Verifying game files…"),
                QString());
}

// Called by the poller in verifyAt() while the hashing goes on elsewhere. The byte count and the
// file count are read one after the other, so they may be a moment apart.
UpdaterState verifyProgress(UpdaterState from, std::int64_t filesDone, std::int64_t files, std::int64_t done,
                            std::int64_t total, std::int64_t speed) {
    // The bar follows bytes rather than files, so one large file moves it further than many small
    // ones.
    from.progress = fraction(done, total);
    // The noun agrees with the total, not with the number done: "1 of 20 files", but "0 of 1
    // file".
    from.detail = QString::number(filesDone) + QStringLiteral(" of ") + counted(files, "file", "files") +
                  QStringLiteral(" · ") + amountAndSpeed(done, total, speed);
    return from;
}

// The phase and canPlay stay, so a game that was ready can be started again at once. The outcome
// is replaced, and what the last check came to is no longer in the state.
UpdaterState gameDidNotStart(UpdaterState from, const QString& description) {
    from.outcome = Outcome::gameDidNotStart;
    from.aside = false;
    from.status = QStringLiteral("ZIRN didn't start.");
    from.detail = description;
    return from;
}

UpdaterState updatePageNotOpened(UpdaterState from, const QString& address, bool noHandler,
                                 const QString& description) {
    // Beside the outcome: "Try again" would check for updates, which opens no page; the link to the
    // page itself is still there to try again.
    from.aside = true;
    from.status = QStringLiteral("The download page didn't open.");
    const QString why =
        noHandler ? QStringLiteral("No application is set to open web addresses.") : description;
    // The address is spelled out so that the player can open it by hand. No full stop follows,
    // which could be taken for part of it.
    from.detail = why + QStringLiteral(" The page is at ") + address;
    return from;
}

UpdaterState logFolderNotOpened(UpdaterState from, const std::filesystem::path& folder, bool noHandler,
                                const QString& description) {
    // Beside the outcome, as the download page's.
    from.aside = true;
    from.status = QStringLiteral("The log folder didn't open.");
    // An empty path means there is nowhere to keep a log, so neither `noHandler` nor `description`
    // has a say. The usual sentence would quote an empty name.
    if (folder.empty()) {
        from.detail = QStringLiteral("There is no home folder, so no log is kept.");
        return from;
    }
    const QString why = noHandler ? QStringLiteral("No application is set to open folders.") : description;
    from.detail = why + QStringLiteral(" The log is in \u201C") + QString::fromStdString(folder.string()) +
                  QStringLiteral("\u201D.");
    return from;
}

} // namespace Transition

namespace Wording {

// A plain number converts to the optional, so callers pass either. Without a number the words
// still fit in the middle of a sentence, as in checkFailed().
QString buildText(std::optional<std::int64_t> build) {
    return build ? QStringLiteral("Build ") + QString::number(*build) : QStringLiteral("the game");
}

// verifyAt() reports one such line for each problem found. `reason` is printed for unreadable
// files alone; the other kinds say all there is in their prefix.
std::string problemLine(const BuildProblem& problem) {
    using Kind = BuildProblem::Kind;
    const std::string& path = problem.path;
    switch (problem.kind) {
    case Kind::missing:
        return "Missing: " + path;
    case Kind::damaged:
        return "Damaged: " + path;
    case Kind::unreadable:
        return "Can't be read: " + path + " (" + problem.reason + ")";
    case Kind::wrongMode:
        return "Wrong permissions: " + path;
    case Kind::notAFile:
        return "A folder or link where a file should be: " + path;
    case Kind::linkMissing:
        return "Link missing: " + path;
    case Kind::linkElsewhere:
        return "Link points elsewhere: " + path;
    case Kind::notALink:
        return "A file or folder where a link should be: " + path;
    case Kind::folderMissing:
        return "Folder missing: " + path;
    case Kind::notAFolder:
        return "Not a folder: " + path;
    case Kind::extra:
        return "Not part of the game: " + path;
    }
    // A kind outside the enumerators still names its path, so the problem isn't lost.
    return path;
}

// Gives the size twice, in megabytes to read and in bytes for the exact figure.
QString toDownload(const DownloadPlan& plan) {
    return QStringLiteral("To download: ") + Megabytes(plan.total) + QStringLiteral(" in ") +
           counted(plan.jobs.size(), "object", "objects") + QStringLiteral(" (") +
           counted(plan.total, "byte", "bytes") + QStringLiteral(")");
}

QString verifySummary(const BuildCheck& check) {
    using Kind = BuildProblem::Kind;
    if (check.problems.empty())
        return QStringLiteral("Game files intact: ") + counted(check.files, "file", "files") +
               QStringLiteral(", ") + Megabytes(check.bytes) + QStringLiteral(" verified.");
    // Counted by kind, in the order a player reads them, for one and for more.
    const struct {
        Kind kind;
        const char* one;
        const char* more;
    } kinds[] = {
        {Kind::missing, "missing", "missing"},
        {Kind::damaged, "damaged", "damaged"},
        {Kind::unreadable, "unreadable", "unreadable"},
        {Kind::wrongMode, "with wrong permissions", "with wrong permissions"},
        {Kind::notAFile, "not a file", "not files"},
        {Kind::linkMissing, "link missing", "links missing"},
        {Kind::linkElsewhere, "link pointing elsewhere", "links pointing elsewhere"},
        {Kind::notALink, "not a link", "not links"},
        {Kind::folderMissing, "folder missing", "folders missing"},
        {Kind::notAFolder, "not a folder", "not folders"},
        {Kind::extra, "not part of the game", "not part of the game"},
    };
    // A kind without a row above would count in the total below and yet not be named, so a new
    // kind needs a row here as well as a case in problemLine().
    QStringList counts;
    for (const auto& named : kinds) {
        const auto n = std::count_if(check.problems.begin(), check.problems.end(),
                                     [&](const BuildProblem& problem) { return problem.kind == named.kind; });
        // Kinds that didn't occur are left out: two missing files and one extra give "3 problems:
        // 2 missing, 1 not part of the game".
        if (n)
            counts << counted(n, named.one, named.more);
    }
    return counted(check.problems.size(), "problem", "problems") + QStringLiteral(": ") +
           counts.join(QStringLiteral(", ")) +
           QStringLiteral(". \"zirn-launcher --repair\" fetches what is wrong.");
}

QString repairSummary(std::size_t putRight) {
    // Zero is a good result and gets its own sentence; "Repaired 0 files." would sound like a
    // failure.
    if (putRight == 0)
        return QStringLiteral("All game files are intact.");
    return QStringLiteral("Repaired ") + counted(putRight, "file", "files") + QStringLiteral(".");
}

namespace {
// Starts with a space because it follows a finished sentence. The three messages about something
// having expired end with it, as a wrong clock can make a current date look past; versions and
// signatures don't depend on the clock. Being a std::string built at start-up, it isn't there yet
// for another file's static initialisers.
const std::string clockAdvice = " If this computer's clock is wrong, set it right and try again.";
} // namespace

// Speaks of the list the launcher already holds; keysExpired() speaks of the one the server sends.
std::string keptKeysExpired(std::int64_t expired) {
    return "The list of release keys this launcher trusts expired on " + UtcTime::format(expired) +
           ", and the update server offers no newer one, so nothing was installed." + clockAdvice;
}

// Versions go up only: an older list could bring back keys that have been dropped since.
std::string keysOlder(std::int64_t offered, std::int64_t accepted) {
    return "The update server offers version " + std::to_string(offered) +
           " of the list of release keys, older than version " + std::to_string(accepted) +
           " that this launcher has accepted, so nothing was installed.";
}

// Here the number is the same and the contents differ, whereas keysOlder() is for a lower number.
// One version stands for one list.
std::string keysReplaced(std::int64_t version) {
    return "The update server offers another list of release keys as version " + std::to_string(version) +
           ", which this launcher has accepted already, so nothing was installed.";
}

std::string keysExpired(std::int64_t expired) {
    return "The update server's list of release keys expired on " + UtcTime::format(expired) +
           ", so nothing was installed." + clockAdvice;
}

std::string keysUnsigned() {
    return "The update server offers a list of release keys without its signature, so nothing was "
           "installed.";
}

std::string updateWithoutExpiry() {
    return "This update names no time it expires, which this launcher requires, so it wasn't installed.";
}

// Quotes the text as it came, since there is no time to format; updateExpired() gets one that has
// been read.
std::string updateExpiryUnreadable(const std::string& expires) {
    return "This update's expiry time (\"" + expires + "\") can't be read, so it wasn't installed.";
}

std::string updateExpired(std::int64_t expired) {
    return "This update has expired: the update server should have offered a newer one by " +
           UtcTime::format(expired) + ", so nothing was installed." + clockAdvice;
}

std::string buildOlder(std::int64_t offered, std::int64_t taken) {
    return "The update server offers build " + std::to_string(offered) + ", older than build " +
           std::to_string(taken) + " that this launcher has taken already, so nothing was installed.";
}

std::string serverAnswered(int status) {
    return "The update server answered " + std::to_string(status) + ".";
}

// Names both builds, as their difference is the whole reason for the refusal.
std::string rolloutBuildOther(std::int64_t announced, std::int64_t offered) {
    return "The update server announces Build " + std::to_string(announced) +
           " to some players but offers Build " + std::to_string(offered) +
           " in its place, so nothing was installed.";
}

std::string trustRecordSetAside(const std::filesystem::path& record, const std::string& why) {
    return "the record of trusted keys (" + record.string() + ") is damaged and was set aside: " + why;
}

// Adds the closing full stop itself, so `reason` comes without one. In recordUnreadable() the
// reason ends the sentence as it is.
std::string gameFolderNotFound(const std::filesystem::path& folder, const std::string& reason) {
    return "The game folder \u201C" + folder.string() +
           "\u201D (ZIRN_GAME_DIR) can't be found from the current folder: " + reason + ".";
}

std::string noDataFolder() {
    return "There is no data folder to keep the game in. Set ZIRN_GAME_DIR to a folder for it.";
}

QString badUpdateServer(const QString& address) {
    return QStringLiteral("The update server address \u201C") + address +
           QStringLiteral("\u201D isn't an http or https URL.");
}

QString badChannel(const QString& name) {
    return QStringLiteral("The channel \u201C") + name +
           QStringLiteral(
               "\u201D (ZIRN_CHANNEL) isn't a channel's name: 1 to 32 letters, digits and \u201C-\u201D.");
}

std::string recordUnreadable(const std::string& why) {
    return "The record of the installed game can't be read, so there is nothing to check the game "
           "against: " +
           why;
}

std::string nothingInstalled(const std::filesystem::path& home) {
    return "There is no installed game to check in \u201C" + home.string() + "\u201D.";
}

std::string bundleMissing(const std::filesystem::path& bundle) {
    return "The installed game \u201C" + bundle.string() + "\u201D isn't there.";
}

std::string buildFileMissing() {
    return "A file of the new build is missing. Try again.";
}

std::string buildFileDamaged() {
    return "A file of the new build came out damaged. Try again.";
}

// Words a comparison the caller has already made; nothing is measured or checked here.
std::string notEnoughSpace(std::int64_t needed, std::int64_t available) {
    return "There isn't enough free disk space for the update: it needs " + Megabytes(needed).toStdString() +
           " and " + Megabytes(available).toStdString() + " is free.";
}

std::string networkedHome(const std::filesystem::path& home) {
    return "The game folder \u201C" + home.string() +
           "\u201D is on a network file system: what it keeps after a power cut is up to its server.";
}

QString channelMark(const UpdaterState& state) {
    // Raises the first letter and leaves the rest, so "beta" becomes "Beta".
    const auto named = [](const QString& channel) { return channel.left(1).toUpper() + channel.mid(1); };
    // The channel followed now goes first; keptFromChannel counts only when there is none. With
    // neither set the launcher is on the live builds, which carry no mark.
    if (!state.channel.isEmpty())
        return named(state.channel);
    if (!state.keptFromChannel.isEmpty())
        return named(state.keptFromChannel) + QStringLiteral(" build, kept until a live build passes it");
    return {};
}

std::string channelOffered(const std::string& channel, std::optional<std::int64_t> build) {
    // The parentheses are needed: + binds tighter than ?:, so without them the joined text would
    // become the condition. No build is an ordinary answer, "channel beta: no build".
    return "channel " + channel + ": " +
           (build ? "Build " + std::to_string(*build) : std::string("no build"));
}

// Build 52 at 10 percent reads "rollout of Build 52 to 10 % of launchers: " and then whether this
// one is selected. The choice is made by the caller.
std::string rolloutOffered(std::int64_t build, std::int64_t percent, bool selected) {
    return "rollout of Build " + std::to_string(build) + " to " + std::to_string(percent) +
           " % of launchers: " +
           (selected ? "this launcher is among them" : "this launcher is not among them");
}

std::string buildChosen(std::int64_t build, std::int64_t live) {
    return "taking Build " + std::to_string(build) + " (the live build is " + std::to_string(live) + ")";
}

QString launcherIdNotKept(const QString& settings) {
    return QStringLiteral("the launcher's id can't be kept in ") + settings +
           QStringLiteral(": it holds for this run only");
}

QString channelNotKept(const QString& settings) {
    return QStringLiteral("the channel chosen can't be kept in ") + settings +
           QStringLiteral(": it holds for this run only");
}

QString speed(std::int64_t bytesPerSecond) {
    return Megabytes(bytesPerSecond) + QStringLiteral("/s");
}

// Adds a fiftieth, or 2 percent, in whole numbers: 1,000,000 gives 1,020,000. The division rounds
// down, so a limit below 50 comes back unchanged. Adding the quotient, rather than multiplying by
// 51 first, keeps large limits from overflowing early.
std::int64_t pacedFor(std::int64_t limit) {
    return limit + limit / 50;
}

QString progressLine(const UpdaterState& state) {
    return state.status + ' ' + state.detail;
}

// Puts the phase's fixed name before the sentences, as in "ready: Up to date Build 52", so a
// script can go by the word before the colon.
QString finalLine(const UpdaterState& state) {
    return QString::fromUtf8(phaseName(state.phase)) + QStringLiteral(": ") + progressLine(state);
}

// For errors that never became a state. A check and a repair start with "failed: ", the same
// prefix finalLine() gives the failed phase; a verification has none.
QString unexpectedFailure(Run run, const QString& description) {
    switch (run) {
    case Run::check:
        return QStringLiteral("failed: Couldn't check for updates. ") + description;
    case Run::verify:
        return QStringLiteral("The game files couldn't be checked: ") + description;
    case Run::repair:
        break;
    }
    // The repair case leaves the switch to end here, so the function returns a text for a value
    // outside the enumerators too.
    return QStringLiteral("failed: The repair didn't finish. ") + description;
}

QString versionLine() {
    return QStringLiteral("zirn-launcher build ") + QString::number(Release::launcherBuild);
}

QString logNotKept(const QString& description) {
    return QStringLiteral("zirn-launcher: no log is kept: ") + description;
}

std::string leftoverKept(const std::filesystem::path& entry, const NotRemoved& kept) {
    std::string reason;
    try {
        // Raised and caught on the spot just for its text, so the reason reads like other file
        // errors. It names kept.entry, the one that couldn't be removed, while the sentence below
        // names `entry`.
        FileIO::fail("remove", kept.entry, kept.error);
    } catch (const FileIO::Error& failure) {
        reason = failure.what();
    }
    return "\u201C" + entry.string() + "\u201D stays in the game folder for now: " + reason +
           " The next run tries again.";
}

std::string leftoverRemoved(const std::filesystem::path& entry) {
    return "Removed \u201C" + entry.string() + "\u201D, which an earlier run left behind.";
}

namespace {

// "30 seconds", "1 minute", "6 hours", "0.2 seconds": in the largest unit that counts it whole.
std::string waitText(std::chrono::milliseconds wait) {
    const auto count = wait.count();
    // Hides the template of the same name above: this one gives a std::string, and its units need
    // no more than an "s" for the plural.
    const auto counted = [](long long n, const char* unit) {
        return std::to_string(n) + ' ' + unit + (n == 1 ? "" : "s");
    };
    // 7,200,000 ms gives "2 hours", while 5,400,000 ms isn't a whole number of hours and goes on
    // to "90 minutes". Zero divides evenly by everything, so without the first test it would read
    // "0 hours"; it ends up as "0 seconds".
    if (count > 0 && count % 3'600'000 == 0)
        return counted(count / 3'600'000, "hour");
    if (count > 0 && count % 60'000 == 0)
        return counted(count / 60'000, "minute");
    if (count % 1000 == 0)
        return counted(count / 1000, "second");
    // Part seconds land here: 1,500 ms gives "1.5 seconds". QString::number() drops trailing
    // zeros, where std::to_string() would print "1.500000".
    return QString::number(double(count) / 1000).toStdString() + " seconds";
}

} // namespace

std::string retryPlanned(std::chrono::milliseconds wait, std::size_t retry, std::size_t retries) {
    // Tries are numbered from 1. A `retry` of 0 marks a plain check rather than another try, and
    // `retries` is then ignored.
    if (retry == 0)
        return "the window checks again in " + waitText(wait);
    return "the window tries again in " + waitText(wait) + " (try " + std::to_string(retry) + " of " +
           std::to_string(retries) + ")";
}

// Gives no try number, unlike retryPlanned(): the running game is what holds this one back.
std::string retryPutOff(std::chrono::milliseconds wait) {
    return "the game is running: the window tries again in " + waitText(wait);
}

} // namespace Wording
