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

// The "Try again" link follows a failure whatever the phase: the statuses that tell of one begin
// with these words.
bool followsFailure(const QString& status);

// An unattended run's lines: the state while it runs ("Up to date Build 3"), and at its end with
// its phase ("ready: Up to date Build 3").
QString progressLine(const UpdaterState& state);
QString finalLine(const UpdaterState& state);
// The last line of an unattended run that failed in a way its operation didn't report.
enum class Run { check, verify, repair };
QString unexpectedFailure(Run run, const QString& description);

// The command line: the usage ("--help", and after a command line the launcher can't follow), with
// where the log is kept (`logFile`, empty when there is no home folder to find it from); the
// launcher's build ("--version"); and the one line that says what is wrong with a command line.
QString usage(const QString& logFile);
QString versionLine();
enum class CommandLineProblem { missingValue, badRate, rateWithoutDownload };
QString commandLineProblem(CommandLineProblem problem, const QString& argument);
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
