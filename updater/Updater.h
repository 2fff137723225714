#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "manifest/Manifest.h"
#include "platform/FileIO.h"
#include "transfer/HttpSession.h"
#include "updater/BuildVerify.h"
#include "updater/GameHome.h"

class HomeLock;
class OldBuild;
struct DownloadPlan;

// The update engine and the one holder of everything the launcher shows. Confined to the
// interface thread; every assignment of an observable property emits changed().
class Updater : public QObject {
    Q_OBJECT
public:
    enum class Phase { checking, downloading, installing, ready, waitingForGame, failed };

    static const char* const gameBundleId;
    static const char* phaseName(Phase phase);

    explicit Updater(QObject* parent = nullptr);
    ~Updater() override;

    Phase phase() const { return phase_; }
    const QString& status() const { return status_; }
    const QString& detail() const { return detail_; }
    double progress() const { return progress_; }
    const QString& notes() const { return notes_; }
    std::optional<std::int64_t> installedBuild() const { return installedBuild_; }
    bool newLauncherNeeded() const { return newLauncherNeeded_; }
    bool canPlay() const { return canPlay_; }

    const std::filesystem::path& home() const { return home_.root(); }
    // The base URL of the update server, as configured.
    const QString& updates() const { return updates_; }

    // Assignments; used by the updater's operations and by the snapshot mode's samples.
    void setPhase(Phase value);
    void setStatus(const QString& value);
    void setDetail(const QString& value);
    void setProgress(double value);
    void setNotes(const QString& value);
    void setInstalledBuild(std::optional<std::int64_t> value);
    void setNewLauncherNeeded(bool value);
    void setCanPlay(bool value);

    // Fetches the signed manifest and brings the game up to date; never fails, the outcome is
    // in phase, status and detail.
    QCoro::Task<> check();
    // Checks the installed build against its record by content, with progress in the state; each
    // problem found is reported(). Reads only: no request, no lock, nothing changed. Throws a
    // LauncherError when there is no installed game to check.
    QCoro::Task<BuildCheck> verify();
    // Fetches the signed latest build and brings the installed game to it, trusting only what
    // verifies: downloads what is missing or damaged, assembles and swaps as an update does. Never
    // fails; true when the game ended whole and current.
    QCoro::Task<bool> repair();
    // Starts the installed game; the launcher quits once it runs.
    void play();
    // Opens the update server's base URL in the browser.
    void openUpdatePage();

    // How the updater waits between its retries and samples (the game still running, another
    // launcher at work, the check's second attempt, progress): a timer on the interface thread.
    using Pause = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    // Tests replace it, so that what the updater waits for is seen without waiting.
    void setPause(Pause pause) { pause_ = std::move(pause); }

signals:
    void changed();
    // A line of a verification or repair worth telling on its own: a problem found, what a repair
    // will download.
    void reported(const QString& line);

private:
    QCoro::Task<QByteArray> fetch(const QString& path, std::int64_t limit);
    QCoro::Task<Manifest> fetchLatest();
    // The start of a check or a repair: the checking state, then the signed latest manifest.
    // Nothing when there is no game home (the state says so) or when the fetch failed (`failure`).
    QCoro::Task<std::optional<Manifest>> beginCheck(std::exception_ptr& failure);
    QCoro::Task<> tellFindings();
    // The steps of an update, in order; each throws what ends it.
    // A repair takes from the installed build only what verifies, and goes on when it is current.
    // True when the game ended whole and current.
    QCoro::Task<bool> install(Manifest latest, bool repair = false);
    QCoro::Task<> waitForGame(const QString& target);
    QCoro::Task<HomeLock> lockHome();
    void createStaging();
    bool alreadyCurrent(const Manifest& latest);
    // Finishes or undoes a swap that a crash interrupted, off the interface thread.
    QCoro::Task<> recover();
    QCoro::Task<std::unordered_set<std::string>> keepUnfinished(const Manifest& latest);
    QCoro::Task<> dropDamagedStaged(const Manifest& latest, const OldBuild& old,
                                    const std::unordered_set<std::string>& checked);
    // Verifies `record` at `root`, reporting each problem.
    QCoro::Task<BuildCheck> verifyAt(const Manifest& record, const std::filesystem::path& root);
    // The part of the installed build at `root` whose content verified; `whole` when nothing at
    // all is wrong with it.
    QCoro::Task<std::optional<Manifest>> trustedPart(const std::filesystem::path& root, bool& whole);
    // Tells what a repair will download, before it starts.
    void announce(const DownloadPlan& plan);
    void reportCheckFailure(std::exception_ptr failure);
    bool refuseOldLauncher(const Manifest& latest);
    QCoro::Task<> download(const DownloadPlan& plan);
    void assemble(Manifest manifest, const OldBuild& old);

    struct Transfers;
    QCoro::Task<> transferWorker(Transfers& transfers, std::size_t worker);
    QCoro::Task<> tidyHome(const Manifest& latest);
    // Reads the record into `installed_`, unless `installed_` came from the very file there now.
    void loadRecord();
    bool gameInstalled() const;
    std::filesystem::path bundle() const;
    std::string urlFor(const QString& path) const;

    Phase phase_ = Phase::checking;
    QString status_;
    QString detail_;
    double progress_ = 0;
    QString notes_;
    std::optional<std::int64_t> installedBuild_;
    bool newLauncherNeeded_ = false;
    bool canPlay_ = false;

    GameHome home_{{}};
    QString updates_;
    std::optional<QString> updatesProblem_; // why the base URL can't be used, if it can't
    std::optional<QString> homeProblem_;    // why there is no game home, if there isn't
    HttpSession session_;
    std::optional<Manifest> installed_;
    // The record file `installed_` was decoded from; none when it came from elsewhere.
    std::optional<FileIO::Identity> recordRead_;
    Pause pause_;
};

// The record of the installed build in a game home, if it is there and readable.
std::optional<Manifest> readInstalledRecord(const GameHome& home);

// "the game" for no build, "Build N" otherwise.
QString BuildText(std::optional<std::int64_t> build);
