/*
 * Asks the update server for the latest signed manifest and decides what follows from it. The
 * check awaits fetchLatest, which gets the manifest and its signature through fetch and verifies
 * the pair. It then reports a failure, a launcher too old or a current game, or hands the manifest
 * to install. Fetch and verification errors travel as exceptions up to check, which turns them
 * into phase, status and detail.
 */
#include <QtGlobal>
#include <qcoro/qcorotimer.h>

#include "manifest/LauncherError.h"
#include "manifest/Release.h"
#include "updater/Updater.h"

namespace {
// Generous bounds: a real manifest is a few MB at most, a signature under 100 bytes.
constexpr std::int64_t manifestLimit = 64ll << 20;
constexpr std::int64_t signatureLimit = 4096;
} // namespace

QCoro::Task<QByteArray> Updater::fetch(const QString& path, std::int64_t limit) {
    if (updatesProblem_)
        throw LauncherError(updatesProblem_->toStdString());
    HttpResponse response = co_await session_.get(urlFor(path), limit);
    // An answer that isn't HTTP is reported as status 0; a 204 or a 404 throws as well.
    if (!response.isHttp || response.status != 200)
        throw LauncherError("The update server answered " + std::to_string(response.isHttp ? response.status : 0) +
                            ".");
    co_return std::move(response.body);
}

QCoro::Task<Manifest> Updater::fetchLatest() {
    for (int attempt = 1;; ++attempt) {
        try {
            QByteArray manifest = co_await fetch(QStringLiteral("mac/latest.json"), manifestLimit);
            QByteArray signature = co_await fetch(QStringLiteral("mac/latest.json.sig"), signatureLimit);
            co_return Manifest::verified(std::string_view(manifest.constData(), std::size_t(manifest.size())),
                                         std::string_view(signature.constData(), std::size_t(signature.size())));
        } catch (const LauncherError& error) {
            // The two requests can straddle a publish and pair a new manifest with an old
            // signature, so a message containing "signed" earns one more attempt. Rewording that
            // message changes what is retried.
            if (attempt > 1 || error.message.find("signed") == std::string::npos)
                throw;
        }
        // The wait sits out here because a coroutine can't co_await inside a catch handler.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1500));
    }
}

QCoro::Task<> Updater::check() {
    setPhase(Phase::checking);
    setStatus(QStringLiteral("Checking for updates…"));
    setDetail(QString());

    std::optional<Manifest> latest;
    std::exception_ptr failure;
    try {
        latest = co_await fetchLatest();
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        const bool installed = gameInstalled();
        const QString description = QString::fromStdString(describe(failure));
        setPhase(installed ? Phase::ready : Phase::failed);
        setStatus(installed ? QStringLiteral("Couldn't check for updates.")
                            : QStringLiteral("Couldn't reach the update server."));
        setDetail(installed ? description + QStringLiteral(" You can still play ") + BuildText(installedBuild_) +
                                  QStringLiteral(".")
                            : description);
        co_return;
    }

    setNotes(QString::fromStdString(latest->notes));
    // Equality passes: with a minimum of 12, launcher 11 stops here and 12 goes on. Coming before
    // the next test, this shows even when the game is current.
    if (Release::launcherBuild < latest->minimumLauncher) {
        setNewLauncherNeeded(true);
        setPhase(gameInstalled() ? Phase::ready : Phase::failed);
        setStatus(QStringLiteral("This launcher is too old for the latest build."));
        setDetail(QStringLiteral("Download the new launcher from the update page."));
        co_return;
    }
    // A newer installed build is kept: 120 against a latest of 118 counts as up to date. A bundle
    // gone from the disk goes on to install.
    if (installed_ && installed_->build >= latest->build && gameInstalled()) {
        setPhase(Phase::ready);
        setStatus(QStringLiteral("Up to date"));
        setDetail(BuildText(installed_->build));
        co_return;
    }
    co_await install(std::move(*latest));
}
