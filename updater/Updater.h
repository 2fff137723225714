#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "manifest/Manifest.h"
#include "transfer/HttpSession.h"
#include "updater/BuildVerify.h"
#include "updater/GameHome.h"
#include "updater/InstalledRecord.h"
#include "updater/ReleaseTrust.h"
#include "updater/UpdaterState.h"

class HomeLock;
struct DownloadPlan;

// The update engine: the check, the install, the verification and the repair over one game home
// and one HTTP session, each in a file of its own name. It holds the state the launcher shows as
// one value, replaced whole by the transitions in updater/Wording.h; each replacement emits
// changed(). Confined to the interface thread.
class Updater : public QObject {
    Q_OBJECT
public:
    static const char* const gameBundleId;

    explicit Updater(QObject* parent = nullptr);
    ~Updater() override;

    const UpdaterState& state() const { return state_; }

    const std::filesystem::path& home() const { return home_.root(); }
    // The base URL of the update server, as configured.
    const QString& updates() const { return updates_; }

    // Fetches the signed manifest and brings the game up to date; never fails, the outcome is
    // in the state.
    QCoro::Task<> check();
    // Checks the installed build against its record by content, with progress in the state; each
    // problem found is reported(). Reads only: no request, no lock, nothing changed. Throws a
    // LauncherError when there is no installed game to check.
    QCoro::Task<BuildCheck> verify();
    // Fetches the signed latest build and brings the installed game to it, trusting only what
    // verifies: downloads what is missing or damaged, assembles and swaps as an update does. Never
    // fails; true when the game ended whole and current.
    QCoro::Task<bool> repair();
    // Stops a download that runs: its transfers are cancelled, what staging holds is kept, and the
    // update ends paused (`Outcome::paused`); the next check or repair goes on from there. Nothing
    // while no download runs (the install that follows it is never cut short).
    void pauseDownload();
    // Limits the downloads to this many bytes a second, all transfers together, from now on (the
    // running ones included); 0 lifts the limit.
    void setSpeedLimit(std::int64_t bytesPerSecond);
    std::int64_t speedLimit() const { return speedLimit_; }
    // The channel of builds to follow from the next check on ("beta"), beside the live builds; none
    // for the live builds alone. Set at construction from ZIRN_CHANNEL, else the player's settings.
    // The name must be a channel's (ServerLayout::isChannelName).
    void setChannel(std::optional<std::string> channel);
    const std::optional<std::string>& channel() const { return channel_; }
    // Whether a check, update, verification or repair is under way (or the first check is yet to
    // come).
    bool busy() const { return state_.outcome == UpdaterState::Outcome::running; }
    // Whether a new bundle is being placed, flushed and swapped in, in the background while the
    // window paints: quitting then would leave the swap to the next start, so the window closes
    // once swapEnded() tells that it has ended.
    bool busyWithSwap() const { return swapping_ > 0; }

    // Starts the installed game; the launcher quits once it runs.
    void play();
    // Opens the update server's base URL in the browser.
    void openUpdatePage();
    // Shows the log's folder (platform/ActivityLog) in the file manager; when it doesn't open, the
    // state says why and where the log is.
    void openLogFolder();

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
    // What busyWithSwap() told of has ended, the new build in place or the update failed.
    void swapEnded();

private:
    // Replaces the state, and tells: changed().
    void become(UpdaterState next);

    // The check (Check.cpp).
    QCoro::Task<QByteArray> fetch(const std::string& path, std::int64_t limit);
    // An answer of 404 is none.
    QCoro::Task<std::optional<QByteArray>> fetchIfThere(const std::string& path, std::int64_t limit);
    // The signed latest manifest; with a root key, once the list of release keys and what the
    // launcher trusts let it in (updater/ReleaseTrust.h).
    QCoro::Task<Manifest> fetchLatest();
    // What the check takes beyond the live manifest, once the live one passed: the highest of the
    // live build, the channel's build and a staged rollout's build this launcher is among.
    QCoro::Task<Manifest> chooseOffered(Manifest live, std::optional<ReleaseTrust>& trust);
    // The channel's signed manifest; none when the server has none for it.
    QCoro::Task<std::optional<Manifest>> fetchChannel(const std::string& channel,
                                                      const std::optional<ReleaseTrust>& trust);
    // The manifest of the staged rollout that `live` announces, its bytes checked against the
    // digest that `live`'s signature vouches for.
    QCoro::Task<Manifest> fetchRollout(const Manifest& live);
    // The list of release keys the server offers with its signature; none when it offers none.
    QCoro::Task<std::optional<ReleaseTrust::Served>> fetchKeyList();
    // The start of a check or a repair: the checking state, then the signed latest manifest.
    // Nothing when there is no game home (the state says so) or when the fetch failed (`failure`).
    QCoro::Task<std::optional<Manifest>> beginCheck(std::exception_ptr& failure);
    void reportCheckFailure(std::exception_ptr failure);
    bool refuseOldLauncher(const Manifest& latest);
    QCoro::Task<> tidyHome(const Manifest& latest);

    // The install (Install.cpp): the steps of an update, in order; each throws what ends it. A
    // repair takes from the installed build only what verifies, and goes on when it is current.
    // True when the game ended whole and current.
    QCoro::Task<bool> install(Manifest latest, bool repair = false);
    QCoro::Task<> waitForGame(std::int64_t target);
    QCoro::Task<HomeLock> lockHome();
    bool alreadyCurrent(const Manifest& latest);
    // The transfers of a plan (Download.cpp), until each object is staged or a pause stops them;
    // throws the first failure.
    enum class DownloadEnd { complete, paused };
    // Patches that failed to arrive end nothing: their digests land in `refusedPatches`, and their
    // files' objects are fetched after.
    QCoro::Task<DownloadEnd> download(const DownloadPlan& plan,
                                      std::unordered_set<std::string>& refusedPatches);
    struct Transfers;
    QCoro::Task<> transferWorker(Transfers& transfers, std::size_t worker);

    // The verification (Verify.cpp): `record` at `root`, each problem reported.
    QCoro::Task<BuildCheck> verifyAt(const Manifest& record, const std::filesystem::path& root);
    // A repair's verification of the installed build at `root` against its record, each problem
    // reported: what it finds right may serve the repair (OldBuild). None when there is nothing
    // installed to verify.
    QCoro::Task<std::optional<BuildCheck>> verifyForRepair(const std::filesystem::path& root);
    // Verifies the installed build for what it reports; a verification that can't run has nothing
    // to tell.
    QCoro::Task<> tellFindings();

    // What the record of the installed build says, if there is one (`record_`).
    const std::optional<Manifest>& installed() const { return record_.manifest(); }
    // The record read again, and the state told what it says.
    void rereadRecord();
    bool gameInstalled() const;
    std::filesystem::path bundle() const;
    std::string urlFor(const std::string& path) const;

    UpdaterState state_;
    GameHome home_{{}};
    QString updates_;
    std::optional<QString> updatesProblem_; // why the base URL can't be used, if it can't
    std::optional<QString> homeProblem_;    // why there is no game home, if there isn't
    std::optional<std::string> channel_;    // the channel of builds followed, if any
    std::optional<QString> channelProblem_; // why ZIRN_CHANNEL can't be followed, if it can't
    HttpSession session_;
    InstalledRecord record_;
    Pause pause_;
    std::int64_t speedLimit_ = 0; // bytes a second; 0 for none
    // Stops the download under way, a pause; there only while one runs (Download.cpp).
    std::optional<std::stop_source> downloadStop_;
    class SwapHold;    // holds busyWithSwap() while it lives (Install.cpp)
    int swapping_ = 0; // the holds
};
