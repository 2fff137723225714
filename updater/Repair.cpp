#include <memory>

#include "manifest/LauncherError.h"
#include "manifest/ManifestFile.h"
#include "platform/FileIO.h"
#include "transfer/Megabytes.h"
#include "updater/Background.h"
#include "updater/BuildVerify.h"
#include "updater/DownloadPlan.h"
#include "updater/Updater.h"

namespace fs = std::filesystem;

QCoro::Task<BuildCheck> Updater::verify() {
    if (homeProblem_)
        throw LauncherError(homeProblem_->toStdString());
    if (!installed_) {
        // A record that is there but doesn't decode says so; none at all means nothing is installed.
        if (FileIO::exists(home_.record())) {
            std::string why;
            try {
                readManifestFile(home_.record());
            } catch (const std::exception& error) {
                why = std::string(": ") + error.what();
            }
            throw LauncherError(
                "The record of the installed game can't be read, so there is nothing to check "
                "the game against" +
                why);
        }
        throw LauncherError("There is no installed game to check in \u201C" + home_.root().string() +
                            "\u201D.");
    }
    if (!gameInstalled())
        throw LauncherError("The installed game \u201C" + bundle().string() + "\u201D isn't there.");
    QCoro::Task<BuildCheck> verifying = verifyAt(*installed_, bundle());
    co_return co_await verifying;
}

QCoro::Task<BuildCheck> Updater::verifyAt(const Manifest& record, const fs::path& root) {
    setPhase(Phase::checking);
    setStatus(QStringLiteral("Verifying game files…"));
    setDetail(QString());
    setProgress(0);
    auto progress = std::make_shared<VerifyProgress>(contentBytes(record));
    const auto files = std::int64_t(record.files.size());

    auto stopped = std::make_shared<bool>(false);
    [](Updater* self, std::shared_ptr<VerifyProgress> progress, std::int64_t files,
       std::shared_ptr<bool> stopped) -> QCoro::Task<> {
        while (!*stopped) {
            const auto [done, speed] = progress->bytes.read();
            const std::int64_t total = progress->bytes.total();
            self->setProgress(total > 0 ? double(done) / double(total) : 1.0);
            QString text = QString::number(progress->files.load()) + QStringLiteral(" of ") +
                           QString::number(files) + QStringLiteral(" files · ") + Megabytes(done) +
                           QStringLiteral(" of ") + Megabytes(total);
            if (speed >= 1)
                text += QStringLiteral(" · ") + Megabytes(speed) + QStringLiteral("/s");
            self->setDetail(text);
            co_await self->pause_(std::chrono::milliseconds(200));
        }
    }(this, progress, files, stopped);

    // Off the interface thread, which keeps painting; the work owns copies of all it reads.
    std::function<BuildCheck()> work = [record, root, progress] {
        // Every core: hashing is what a verification spends its time on.
        return verifyBuild(record, root, *progress, coreThreads());
    };
    std::exception_ptr failure;
    BuildCheck check;
    try {
        QCoro::Task<BuildCheck> verifying = inBackground<BuildCheck>(this, std::move(work));
        check = co_await verifying;
    } catch (...) {
        failure = std::current_exception();
    }
    *stopped = true;
    if (failure)
        std::rethrow_exception(failure);
    for (const BuildProblem& problem : check.problems)
        emit reported(QString::fromStdString(problemText(problem)));
    co_return check;
}

QCoro::Task<std::optional<Manifest>> Updater::trustedPart(const fs::path& root, bool& whole) {
    whole = false;
    if (!installed_ || !FileIO::exists(root))
        co_return std::nullopt;
    QCoro::Task<BuildCheck> verifying = verifyAt(*installed_, root);
    const BuildCheck check = co_await verifying;
    whole = check.problems.empty();
    co_return intactPart(*installed_, check);
}

// Verifies the installed build for what it prints; a verify that can't run has nothing to tell.
QCoro::Task<> Updater::tellFindings() {
    try {
        QCoro::Task<BuildCheck> verifying = verify();
        co_await verifying;
    } catch (...) {
    }
}

QCoro::Task<bool> Updater::repair() {
    std::exception_ptr failure;
    QCoro::Task<std::optional<Manifest>> beginning = beginCheck(failure);
    std::optional<Manifest> latest = co_await beginning;
    if (failure) {
        // What is wrong is still worth knowing, though nothing can be fetched to mend it.
        if (gameInstalled()) {
            QCoro::Task<> telling = tellFindings();
            co_await telling;
        }
        reportCheckFailure(failure);
    }
    if (!latest)
        co_return false;

    setNotes(QString::fromStdString(latest->notes));
    if (refuseOldLauncher(*latest))
        co_return false;
    if (installed_ && installed_->build > latest->build && gameInstalled()) {
        // The server can only give an older build: what is wrong is told, and the game kept.
        QCoro::Task<> telling = tellFindings();
        co_await telling;
        setPhase(Phase::ready);
        setStatus(QStringLiteral("The repair didn't finish."));
        setDetail(BuildText(installed_->build) + QStringLiteral(" is newer than the update server's ") +
                  BuildText(latest->build) + QStringLiteral(", so it can't be repaired from there."));
        co_return false;
    }
    QCoro::Task<bool> installing = install(std::move(*latest), true);
    co_return co_await installing;
}

void Updater::announce(const DownloadPlan& plan) {
    emit reported(QStringLiteral("To download: ") + Megabytes(plan.total) + QStringLiteral(" in ") +
                  QString::number(plan.jobs.size()) +
                  (plan.jobs.size() == 1 ? QStringLiteral(" object (") : QStringLiteral(" objects (")) +
                  QString::number(plan.total) + QStringLiteral(" bytes)"));
}
