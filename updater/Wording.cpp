#include "updater/Wording.h"

#include <algorithm>
#include <utility>

#include <QStringList>

#include "manifest/Release.h"
#include "manifest/UpdatePlan.h"
#include "platform/FileIO.h"
#include "transfer/Megabytes.h"
#include "updater/BuildVerify.h"
#include "updater/RemoveTree.h"

using Phase = UpdaterState::Phase;
using Outcome = UpdaterState::Outcome;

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
    return "failed";
}

namespace {

// "212 MB of 486 MB", then " · 18 MB/s" once anything moves.
QString amountAndSpeed(std::int64_t done, std::int64_t total, std::int64_t speed) {
    QString text = Megabytes(done) + QStringLiteral(" of ") + Megabytes(total);
    if (speed >= 1)
        text += QStringLiteral(" · ") + Megabytes(speed) + QStringLiteral("/s");
    return text;
}

// "1 file", "2 files": a count with its noun, one or more.
template <typename Count> QString counted(Count n, const char* one, const char* more) {
    return QString::number(n) + ' ' + QString::fromUtf8(n == 1 ? one : more);
}

double fraction(std::int64_t done, std::int64_t total) {
    return total > 0 ? double(done) / double(total) : 1.0;
}

UpdaterState said(UpdaterState state, Phase phase, Outcome outcome, QString status, QString detail) {
    state.phase = phase;
    state.outcome = outcome;
    state.status = std::move(status);
    state.detail = std::move(detail);
    return state;
}

} // namespace

namespace Transition {

UpdaterState checking(UpdaterState from) {
    return said(std::move(from), Phase::checking, Outcome::running, QStringLiteral("Checking for updates…"),
                QString());
}

UpdaterState noGameHome(UpdaterState from, const QString& problem) {
    return said(std::move(from), Phase::failed, Outcome::checkFailed,
                QStringLiteral("Couldn't check for updates."), problem);
}

UpdaterState checkFailed(UpdaterState from, const QString& description, bool playable) {
    if (!playable)
        return said(std::move(from), Phase::failed, Outcome::checkFailed,
                    QStringLiteral("Couldn't reach the update server."), description);
    const QString detail = description + QStringLiteral(" You can still play ") +
                           Wording::buildText(from.installedBuild) + QStringLiteral(".");
    return said(std::move(from), Phase::ready, Outcome::checkFailed,
                QStringLiteral("Couldn't check for updates."), detail);
}

UpdaterState withNotes(UpdaterState from, const QString& notes) {
    from.notes = notes;
    return from;
}

UpdaterState launcherTooOld(UpdaterState from, bool playable) {
    from.newLauncherNeeded = true;
    return said(std::move(from), playable ? Phase::ready : Phase::failed, Outcome::launcherTooOld,
                QStringLiteral("This launcher is too old for the latest build."),
                QStringLiteral("Download the new launcher from the update page."));
}

UpdaterState upToDate(UpdaterState from, std::int64_t build) {
    from.installedBuild = build;
    from.canPlay = true;
    return said(std::move(from), Phase::ready, Outcome::upToDate, QStringLiteral("Up to date"),
                Wording::buildText(build));
}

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

UpdaterState waitingForLauncher(UpdaterState from) {
    return said(std::move(from), Phase::waitingForGame, Outcome::running,
                QStringLiteral("Another launcher is updating ZIRN…"),
                QStringLiteral("This one goes on when it's done."));
}

UpdaterState downloading(UpdaterState from, Download kind, std::int64_t target) {
    from.phase = Phase::downloading;
    from.outcome = Outcome::running;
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

UpdaterState downloadProgress(UpdaterState from, std::int64_t done, std::int64_t total, std::int64_t speed) {
    from.progress = fraction(done, total);
    from.detail = amountAndSpeed(done, total, speed);
    return from;
}

UpdaterState installing(UpdaterState from) {
    from.progress = 1;
    return said(std::move(from), Phase::installing, Outcome::running, QStringLiteral("Installing…"),
                QString());
}

UpdaterState unfinished(UpdaterState from, bool repair, const QString& description, bool playable) {
    from.canPlay = playable;
    return said(std::move(from), playable ? Phase::ready : Phase::failed,
                repair ? Outcome::repairUnfinished : Outcome::updateUnfinished,
                repair ? QStringLiteral("The repair didn't finish.")
                       : QStringLiteral("The update didn't finish."),
                description);
}

UpdaterState downloadPaused(UpdaterState from, bool playable) {
    from.canPlay = playable;
    return said(std::move(from), playable ? Phase::ready : Phase::failed, Outcome::paused,
                QStringLiteral("Download paused"),
                QStringLiteral("What has arrived is kept; Resume goes on from there."));
}

UpdaterState repairFromOlder(UpdaterState from, std::int64_t installed, std::int64_t latest) {
    return said(std::move(from), Phase::ready, Outcome::repairUnfinished,
                QStringLiteral("The repair didn't finish."),
                Wording::buildText(installed) + QStringLiteral(" is newer than the update server's ") +
                    Wording::buildText(latest) + QStringLiteral(", so it can't be repaired from there."));
}

UpdaterState repaired(UpdaterState from, std::int64_t build, std::size_t putRight) {
    UpdaterState state = upToDate(std::move(from), build);
    state.detail += QStringLiteral(" · ") + Wording::repairSummary(putRight);
    return state;
}

UpdaterState verifying(UpdaterState from) {
    from.progress = 0;
    return said(std::move(from), Phase::checking, Outcome::running, QStringLiteral("Verifying game files…"),
                QString());
}

UpdaterState verifyProgress(UpdaterState from, std::int64_t filesDone, std::int64_t files, std::int64_t done,
                            std::int64_t total, std::int64_t speed) {
    from.progress = fraction(done, total);
    from.detail = QString::number(filesDone) + QStringLiteral(" of ") + counted(files, "file", "files") +
                  QStringLiteral(" · ") + amountAndSpeed(done, total, speed);
    return from;
}

UpdaterState gameDidNotStart(UpdaterState from, const QString& description) {
    from.outcome = Outcome::gameDidNotStart;
    from.status = QStringLiteral("ZIRN didn't start.");
    from.detail = description;
    return from;
}

UpdaterState updatePageNotOpened(UpdaterState from, const QString& address, bool noHandler,
                                 const QString& description) {
    // Not "Couldn't …": "Try again" would check for updates, which opens no page; the link to the
    // page itself is still there to try again.
    from.status = QStringLiteral("The download page didn't open.");
    const QString why =
        noHandler ? QStringLiteral("No application is set to open web addresses.") : description;
    from.detail = why + QStringLiteral(" The page is at ") + address;
    return from;
}

UpdaterState logFolderNotOpened(UpdaterState from, const std::filesystem::path& folder, bool noHandler,
                                const QString& description) {
    // As the download page's: not "Couldn't …", whose "Try again" would check for updates.
    from.status = QStringLiteral("The log folder didn't open.");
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

QString buildText(std::optional<std::int64_t> build) {
    return build ? QStringLiteral("Build ") + QString::number(*build) : QStringLiteral("the game");
}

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
    return path;
}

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
    QStringList counts;
    for (const auto& named : kinds) {
        const auto n = std::count_if(check.problems.begin(), check.problems.end(),
                                     [&](const BuildProblem& problem) { return problem.kind == named.kind; });
        if (n)
            counts << counted(n, named.one, named.more);
    }
    return counted(check.problems.size(), "problem", "problems") + QStringLiteral(": ") +
           counts.join(QStringLiteral(", ")) +
           QStringLiteral(". \"zirn-launcher --repair\" fetches what is wrong.");
}

QString repairSummary(std::size_t putRight) {
    if (putRight == 0)
        return QStringLiteral("All game files are intact.");
    return QStringLiteral("Repaired ") + counted(putRight, "file", "files") + QStringLiteral(".");
}

bool followsFailure(const QString& status) {
    return status.startsWith(QStringLiteral("The update didn't")) ||
           status.startsWith(QStringLiteral("Couldn't"));
}

QString progressLine(const UpdaterState& state) {
    return state.status + ' ' + state.detail;
}

QString finalLine(const UpdaterState& state) {
    return QString::fromUtf8(phaseName(state.phase)) + QStringLiteral(": ") + progressLine(state);
}

QString unexpectedFailure(Run run, const QString& description) {
    switch (run) {
    case Run::check:
        return QStringLiteral("failed: Couldn't check for updates. ") + description;
    case Run::verify:
        return QStringLiteral("The game files couldn't be checked: ") + description;
    case Run::repair:
        break;
    }
    return QStringLiteral("failed: The repair didn't finish. ") + description;
}

QString usage(const QString& logFile) {
    const QString log =
        logFile.isEmpty() ? QStringLiteral("$XDG_STATE_HOME/ZIRN Launcher/launcher.log") : logFile;
    return QStringLiteral(
               "Usage: zirn-launcher [--headless | --repair] [--limit-rate RATE]\n"
               "       zirn-launcher --verify\n"
               "       zirn-launcher --snapshot FILE [STATE]\n"
               "       zirn-launcher --help | --version\n"
               "\n"
               "Keeps The Vale of Corrim up to date and starts it. Without an option it opens its window.\n"
               "\n"
               "  --headless          check for an update and install it without a window, printing\n"
               "                      its states; exit status 0 when the game is ready to play\n"
               "  --verify            check every file of the installed game against what was\n"
               "                      published, changing nothing; exit status 0 when it is intact,\n"
               "                      1 when something is wrong, 2 when no game is installed\n"
               "  --repair            download only what is missing or damaged and put the game right\n"
               "  --limit-rate RATE   with --headless or --repair, download at most RATE bytes a\n"
               "                      second; K, M and G count 1024, 1024\u00B2 and 1024\u00B3 bytes, as\n"
               "                      the launcher's MB do: 500K, 5M (shown as 5 MB/s), 1.5M\n"
               "  --snapshot FILE [STATE]\n"
               "                      draw the window in STATE (ready by default) into the PNG FILE\n"
               "  --help              print this and exit\n"
               "  --version           print the launcher's build and exit\n"
               "\n"
               "ZIRN_UPDATES names another update server, ZIRN_GAME_DIR another game folder.\n"
               "What the launcher does is logged in ") +
           log + QStringLiteral("\n");
}

QString versionLine() {
    return QStringLiteral("zirn-launcher build ") + QString::number(Release::launcherBuild);
}

QString commandLineProblem(CommandLineProblem problem, const QString& argument) {
    switch (problem) {
    case CommandLineProblem::missingValue:
        return QStringLiteral("zirn-launcher: ") + argument + QStringLiteral(" needs a value, such as 5M");
    case CommandLineProblem::badRate:
        return QStringLiteral("zirn-launcher: \"") + argument +
               QStringLiteral(
                   "\" isn't a download speed: give bytes a second, or K, M or G, such as 500K or 5M");
    case CommandLineProblem::rateWithoutDownload:
        break;
    }
    return QStringLiteral("zirn-launcher: ") + argument + QStringLiteral(" goes with --headless or --repair");
}

QString logNotKept(const QString& description) {
    return QStringLiteral("zirn-launcher: no log is kept: ") + description;
}

std::string leftoverKept(const std::filesystem::path& entry, const NotRemoved& kept) {
    std::string reason;
    try {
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
    const auto counted = [](long long n, const char* unit) {
        return std::to_string(n) + ' ' + unit + (n == 1 ? "" : "s");
    };
    if (count > 0 && count % 3'600'000 == 0)
        return counted(count / 3'600'000, "hour");
    if (count > 0 && count % 60'000 == 0)
        return counted(count / 60'000, "minute");
    if (count % 1000 == 0)
        return counted(count / 1000, "second");
    return QString::number(double(count) / 1000).toStdString() + " seconds";
}

} // namespace

std::string retryPlanned(std::chrono::milliseconds wait, std::size_t retry, std::size_t retries) {
    if (retry == 0)
        return "the window checks again in " + waitText(wait);
    return "the window tries again in " + waitText(wait) + " (try " + std::to_string(retry) + " of " +
           std::to_string(retries) + ")";
}

std::string retryPutOff(std::chrono::milliseconds wait) {
    return "the game is running: the window tries again in " + waitText(wait);
}

} // namespace Wording
