#include <cstdio>
#include <exception>
#include <functional>

#include <QtGlobal>

#include "manifest/LauncherError.h"
#include "manifest/ManifestFile.h"
#include "manifest/Protocol.h"
#include "manifest/Release.h"
#include "manifest/ServerLayout.h"
#include "manifest/UtcTime.h"
#include "platform/ActivityLog.h"
#include "updater/OperationLog.h"
#include "updater/ReleaseTrust.h"
#include "updater/TrustRecord.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

namespace {
// A generous bound: a signature is under 100 bytes (a real manifest is a few MB, within its own).
constexpr std::int64_t signatureLimit = 4096;
// A list of a thousand keys is under 50 KiB.
constexpr std::int64_t keyListLimit = 64 * 1024;
} // namespace

QCoro::Task<std::optional<QByteArray>> Updater::fetchIfThere(const std::string& path, std::int64_t limit) {
    if (updatesProblem_)
        throw LauncherError(updatesProblem_->toStdString());
    QCoro::Task<HttpResponse> request = session_.get(urlFor(path), limit);
    HttpResponse response = co_await request;
    if (response.isHttp && response.status == 404)
        co_return std::nullopt;
    if (!response.isHttp || response.status != 200)
        throw LauncherError(Wording::serverAnswered(response.isHttp ? response.status : 0));
    co_return std::move(response.body);
}

QCoro::Task<QByteArray> Updater::fetch(const std::string& path, std::int64_t limit) {
    QCoro::Task<std::optional<QByteArray>> request = fetchIfThere(path, limit);
    std::optional<QByteArray> body = co_await request;
    if (!body)
        throw LauncherError(Wording::serverAnswered(404));
    co_return std::move(*body);
}

namespace {

// A release replaces a file and then its signature: a read between the two sees a pair that
// doesn't match, so a refused signature is asked for once more.
template <class T>
QCoro::Task<T> askedTwiceIfRefused(const Updater::Pause& pause, std::function<QCoro::Task<T>()> attempt) {
    for (int round = 1;; ++round) {
        try {
            QCoro::Task<T> once = attempt();
            co_return co_await once;
        } catch (const LauncherError& error) {
            if (round > 1 || error.kind != LauncherError::Kind::notSigned)
                throw;
        }
        co_await pause(Protocol::signatureRetry);
    }
}

} // namespace

QCoro::Task<std::optional<ReleaseTrust::Served>> Updater::fetchKeyList() {
    // The list and its signature at once: one round of requests more than a check without them.
    // Both are awaited before either's failure is thrown, so that none is left running.
    QCoro::Task<std::optional<QByteArray>> keysRequest =
        fetchIfThere(std::string(ServerLayout::keys), keyListLimit);
    QCoro::Task<std::optional<QByteArray>> signatureRequest =
        fetchIfThere(std::string(ServerLayout::keysSignature), signatureLimit);
    std::exception_ptr failure;
    std::optional<QByteArray> keys, signature;
    try {
        keys = co_await keysRequest;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        signature = co_await signatureRequest;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    if (!keys)
        co_return std::nullopt;
    if (!signature)
        throw LauncherError(Wording::keysUnsigned());
    co_return ReleaseTrust::Served{keys->toStdString(), signature->toStdString()};
}

QCoro::Task<Manifest> Updater::fetchLatest() {
    // A launcher built with a root key checks the list of release keys first, and keeps what it
    // trusts once the manifest has passed too.
    const std::string_view rootKey = Release::rootKey();
    std::optional<ReleaseTrust> trust;
    TrustRecord kept;
    std::optional<std::string> damaged;
    if (!rootKey.empty()) {
        kept = TrustRecord::read(home_, rootKey, damaged);
        if (damaged) {
            // Told where it can be read: on the terminal of an unattended run, and in the log.
            const std::string note = Wording::trustRecordSetAside(home_.trust(), *damaged);
            std::fprintf(stderr, "zirn-launcher: %s\n", note.c_str());
            ActivityLog::write(note);
        }
        trust.emplace(std::string(rootKey), std::string(Release::publicKey), kept);
        QCoro::Task<bool> offering = askedTwiceIfRefused<bool>(pause_, [&]() -> QCoro::Task<bool> {
            QCoro::Task<std::optional<ReleaseTrust::Served>> fetching = fetchKeyList();
            const std::optional<ReleaseTrust::Served> served = co_await fetching;
            trust->offerKeys(served, UtcTime::now());
            co_return true;
        });
        co_await offering;
    }
    QCoro::Task<Manifest> fetching = askedTwiceIfRefused<Manifest>(pause_, [&]() -> QCoro::Task<Manifest> {
        QCoro::Task<QByteArray> manifestRequest = fetch(std::string(ServerLayout::latest), manifestLimit);
        QByteArray manifest = co_await manifestRequest;
        QCoro::Task<QByteArray> signatureRequest =
            fetch(std::string(ServerLayout::latestSignature), signatureLimit);
        const QByteArray signature = co_await signatureRequest;
        const std::string_view signatureText(signature.constData(), std::size_t(signature.size()));
        if (!trust)
            co_return Manifest::verifiedInPlace(manifest.data(), std::size_t(manifest.size()), signatureText);
        co_return trust->accept(manifest.data(), std::size_t(manifest.size()), signatureText, UtcTime::now());
    });
    Manifest latest = co_await fetching;
    // Kept before anything is installed from it: a later check never takes less.
    if (trust && (trust->record() != kept || damaged))
        trust->record().write(home_);
    co_return latest;
}

QCoro::Task<std::optional<Manifest>> Updater::beginCheck(std::exception_ptr& failure) {
    // What another launcher installed since the last look counts as installed from here on.
    if (!homeProblem_)
        record_.load(home_);
    become(Transition::checking(state_));
    if (homeProblem_) {
        // Without a game home there is nothing installed and nowhere to install to.
        become(Transition::noGameHome(state_, *homeProblem_));
        co_return std::nullopt;
    }
    try {
        QCoro::Task<Manifest> fetching = fetchLatest();
        co_return co_await fetching;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return std::nullopt;
}

QCoro::Task<> Updater::check() {
    const OperationLog::Timed logged("check", *this);
    std::exception_ptr failure;
    QCoro::Task<std::optional<Manifest>> beginning = beginCheck(failure);
    std::optional<Manifest> latest = co_await beginning;
    if (failure)
        reportCheckFailure(failure);
    if (!latest)
        co_return;

    become(Transition::withNotes(state_, QString::fromStdString(latest->notes)));
    if (refuseOldLauncher(*latest))
        co_return;
    QCoro::Task<> tidying = tidyHome(*latest);
    co_await tidying;
    if (installed() && installed()->build >= latest->build && gameInstalled()) {
        become(Transition::upToDate(state_, installed()->build));
        co_return;
    }
    QCoro::Task<bool> installing = install(std::move(*latest));
    co_await installing;
}

void Updater::reportCheckFailure(std::exception_ptr failure) {
    become(Transition::checkFailed(state_, QString::fromStdString(describe(failure)), gameInstalled()));
}

bool Updater::refuseOldLauncher(const Manifest& latest) {
    if (Release::launcherBuild >= latest.minimumLauncher)
        return false;
    become(Transition::launcherTooOld(state_, gameInstalled()));
    return true;
}
