#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <QString>

#include "updater/UpdaterState.h"

struct BuildCheck;
struct BuildProblem;
struct DownloadPlan;
struct NotRemoved;

// Every sentence the launcher shows or prints, composed here and nowhere else: the states the
// updater goes through (each transition takes the state as it is and returns the next one whole),
// and the lines it reports. A failure's own description comes from where it happened (`describe`).

namespace Transition {

// A check or a repair begins.
UpdaterState checking(UpdaterState from);
// There is no game home to check against: nothing is installed and nothing can be.
UpdaterState noGameHome(UpdaterState from, const QString& problem);
// The signed manifest couldn't be had; `playable` when the installed game can still be started.
UpdaterState checkFailed(UpdaterState from, const QString& description, bool playable);
UpdaterState withNotes(UpdaterState from, const QString& notes);
UpdaterState launcherTooOld(UpdaterState from, bool playable);
UpdaterState upToDate(UpdaterState from, std::int64_t build);
// The record read again (after a crash's recovery, or another launcher's update).
UpdaterState recordRead(UpdaterState from, std::optional<std::int64_t> build, bool playable);

UpdaterState waitingForGame(UpdaterState from, std::int64_t target);
UpdaterState waitingForLauncher(UpdaterState from);

enum class Download { firstInstall, update, repair };
UpdaterState downloading(UpdaterState from, Download kind, std::int64_t target);
// Bytes so far, of all, and the speed in bytes a second (shown from 1 B/s).
UpdaterState downloadProgress(UpdaterState from, std::int64_t done, std::int64_t total, std::int64_t speed);
UpdaterState installing(UpdaterState from);
// An update or a repair ended early; `playable` when the installed game can still be started.
UpdaterState unfinished(UpdaterState from, bool repair, const QString& description, bool playable);
// The player paused the download; `playable` when the installed game can still be started.
UpdaterState downloadPaused(UpdaterState from, bool playable);
// The server's build is older than the installed one, which a repair can't make from it.
UpdaterState repairFromOlder(UpdaterState from, std::int64_t installed, std::int64_t latest);
// A repair ended with the game whole and at `build`: up to date, and what the repair put right
// (Wording::repairSummary) beside the build.
UpdaterState repaired(UpdaterState from, std::int64_t build, std::size_t putRight);

UpdaterState verifying(UpdaterState from);
UpdaterState verifyProgress(UpdaterState from, std::int64_t filesDone, std::int64_t files, std::int64_t done,
                            std::int64_t total, std::int64_t speed);

UpdaterState gameDidNotStart(UpdaterState from, const QString& description);
// The update page at `address` didn't open: nothing is set to open web addresses (`noHandler`), or
// the system's `description` of why. The address is told, so that the player can take it to a
// browser; the phase, the outcome and the controls stay, the link to the page among them.
UpdaterState updatePageNotOpened(UpdaterState from, const QString& address, bool noHandler,
                                 const QString& description);
// The log folder at `folder` didn't open: nothing is set to open folders (`noHandler`), or the
// system's `description` of why; an empty `folder` when there is no home folder to keep a log in.
// Where the log is, is told; everything else stays.
UpdaterState logFolderNotOpened(UpdaterState from, const std::filesystem::path& folder, bool noHandler,
                                const QString& description);

} // namespace Transition

namespace Wording {

// "the game" for no build, "Build N" otherwise.
QString buildText(std::optional<std::int64_t> build);

// "Damaged: Contents/MacOS/ZIRN" and the like: one line a player can read.
std::string problemLine(const BuildProblem& problem);
// What a repair will download, told before it starts.
QString toDownload(const DownloadPlan& plan);
// The last line of a verification: all intact, or the problems counted by kind.
QString verifySummary(const BuildCheck& check);
// What a repair did: "All game files are intact." when its verification found nothing wrong, else
// how many things it put right, each a file, link or folder found wrong, or removed as not part of
// the game ("Repaired 2 files.").
QString repairSummary(std::size_t putRight);

// Refusals of what the update server offers, each the whole sentence a player reads: of the list
// of release keys (the one kept expired and no newer offered, one older than or other than the
// version accepted, one expired, one without its signature) and of the update itself (no expiry, an
// expiry that can't be read, expired, a build older than one taken). A refused signature's sentence
// is the manifest's own (Manifest::notSigned).
std::string keptKeysExpired(std::int64_t expired);
std::string keysOlder(std::int64_t offered, std::int64_t accepted);
std::string keysReplaced(std::int64_t version);
std::string keysExpired(std::int64_t expired);
std::string keysUnsigned();
std::string updateWithoutExpiry();
std::string updateExpiryUnreadable(const std::string& expires);
std::string updateExpired(std::int64_t expired);
std::string buildOlder(std::int64_t offered, std::int64_t taken);
// The update server's answer other than 200 (0 for one that isn't HTTP), and a 404 where a file
// must be.
std::string serverAnswered(int status);
// A staged rollout's manifest whose build isn't the one the live manifest announced.
std::string rolloutBuildOther(std::int64_t announced, std::int64_t offered);
// The record of trusted keys couldn't be read and was set aside (`why`, its reader's description).
std::string trustRecordSetAside(const std::filesystem::path& record, const std::string& why);

// Where the game can't be kept: a relative ZIRN_GAME_DIR with no current folder to find it from
// (the system's `reason`), or no data folder at all; an update server address that isn't one.
std::string gameFolderNotFound(const std::filesystem::path& folder, const std::string& reason);
std::string noDataFolder();
QString badUpdateServer(const QString& address);
// A channel of builds named by ZIRN_CHANNEL that can't be one.
QString badChannel(const QString& name);
// Why a verification has nothing to check: the record can't be read (its reader's `why`), there is
// no record in `home`, or the installed `bundle` is gone.
std::string recordUnreadable(const std::string& why);
std::string nothingInstalled(const std::filesystem::path& home);
std::string bundleMissing(const std::filesystem::path& bundle);
// A file of the new build can't be made: a piece of it is nowhere, or it came out other than
// published.
std::string buildFileMissing();
std::string buildFileDamaged();
// The disk can't hold what an update writes.
std::string notEnoughSpace(std::int64_t needed, std::int64_t available);
// Said once a run when the game home is on a network file system.
std::string networkedHome(const std::filesystem::path& home);

// The mark beside the status while the launcher follows a channel ("Beta"), or while the installed
// build of a channel it left stays until the live build passes it; empty otherwise.
QString channelMark(const UpdaterState& state);
// The log's lines on the builds offered beyond the live one: a channel's, a staged rollout's and
// whether this launcher is in its share, and which build the check took.
std::string channelOffered(const std::string& channel, std::optional<std::int64_t> build);
std::string rolloutOffered(std::int64_t build, std::int64_t percent, bool selected);
std::string buildChosen(std::int64_t build, std::int64_t live);
// Said once in the log when the launcher's id can't be kept in the settings file at `settings`.
QString launcherIdNotKept(const QString& settings);
// Said in the log when the channel the player chose can't be kept there.
QString channelNotKept(const QString& settings);

// A download speed, "18 MB/s" (the speed menu's choices, the progress's speed).
QString speed(std::int64_t bytesPerSecond);
// The rate a download is paced at for the `limit` a player chose (0, none, stays none). The speed
// shown counts whole megabytes, rounded down: paced exactly at the limit, it would read one less
// about half the time. Two percent over keeps it on the figure chosen, and every ten seconds well
// within a tenth of it.
std::int64_t pacedFor(std::int64_t limit);

// An unattended run's lines: the state while it runs ("Up to date Build 3"), and at its end with
// its phase ("ready: Up to date Build 3").
QString progressLine(const UpdaterState& state);
QString finalLine(const UpdaterState& state);
// The last line of an unattended run that failed in a way its operation didn't report.
enum class Run { check, verify, repair };
QString unexpectedFailure(Run run, const QString& description);

// The launcher's build, as "--version" prints it (the rest of the command line's words are beside its
// parser, main/RunMode).
QString versionLine();
// Said once on standard error when the log can't be kept, with the failure's own description; the
// launcher works on without it.
QString logNotKept(const QString& description);

// The log's lines on what an update leaves behind in the game home: an entry that a run couldn't
// remove (`kept`, the first thing in it that stayed, and why), which the next run tries again; and
// such an entry once a later run has removed it.
std::string leftoverKept(const std::filesystem::path& entry, const NotRemoved& kept);
std::string leftoverRemoved(const std::filesystem::path& entry);

// The log's lines on an open window's tries after a failed check or update: the next one, the
// `retry`th of `retries`, after `wait` (a `retry` of 0: the regular check); and a try put off by
// `wait` while the game runs.
std::string retryPlanned(std::chrono::milliseconds wait, std::size_t retry, std::size_t retries);
std::string retryPutOff(std::chrono::milliseconds wait);

} // namespace Wording
