#include <cstdio>
#include <exception>
#include <functional>

#include <QtGlobal>

#include "manifest/LauncherError.h"
#include "manifest/ManifestFile.h"
#include "manifest/Protocol.h"
#include "manifest/Release.h"
#include "manifest/ServerLayout.h"
#include "manifest/Sha256.h"
#include "manifest/UtcTime.h"
#include "platform/ActivityLog.h"
#include "updater/LauncherId.h"
#include "updater/OperationLog.h"
#include "updater/ReleaseTrust.h"
#include "updater/RolloutShare.h"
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
    if (channelProblem_)
        throw LauncherError(channelProblem_->toStdString());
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
    Manifest live = co_await fetching;
    QCoro::Task<Manifest> choosing = chooseOffered(std::move(live), trust);
    Manifest latest = co_await choosing;
    // Kept before anything is installed from it: a later check never takes less.
    if (trust && (trust->record() != kept || damaged))
        trust->record().write(home_);
    co_return latest;
}

namespace {

// Whether the live manifest announces a staged rollout of a build above it, halted or not.
bool announcesRollout(const Manifest& live) {
    return live.rolloutBuild && live.rolloutPercent && live.rolloutManifest && live.rolloutSha256 &&
           *live.rolloutBuild > live.build;
}

} // namespace

QCoro::Task<Manifest> Updater::chooseOffered(Manifest live, std::optional<ReleaseTrust>& trust) {
    const std::int64_t liveBuild = live.build;
    std::optional<Manifest> channel;
    if (channel_) {
        const std::string name = *channel_;
        QCoro::Task<std::optional<Manifest>> fetching =
            askedTwiceIfRefused<std::optional<Manifest>>(pause_, [&]() { return fetchChannel(name, trust); });
        channel = co_await fetching;
        ActivityLog::write(Wording::channelOffered(name, channel ? std::optional<std::int64_t>(channel->build)
                                                                 : std::nullopt));
    }
    std::optional<Manifest> rollout;
    // A channel's build at or above the rollout's makes the rollout's manifest not worth a request.
    if (announcesRollout(live) && (!channel || *live.rolloutBuild > channel->build)) {
        const bool selected =
            *live.rolloutPercent > 0 &&
            RolloutShare::selects(LauncherId::get(), *live.rolloutBuild, *live.rolloutPercent);
        ActivityLog::write(Wording::rolloutOffered(*live.rolloutBuild, *live.rolloutPercent, selected));
        // A launcher that took the build stays on it, also once the rollout is halted: its manifest
        // is what the installed build's notes and a repair come from.
        const bool taken = installed() && installed()->build == *live.rolloutBuild;
        if (selected || taken) {
            QCoro::Task<Manifest> fetching =
                askedTwiceIfRefused<Manifest>(pause_, [&]() { return fetchRollout(live); });
            rollout = co_await fetching;
        }
    }

    Manifest chosen = std::move(live);
    for (std::optional<Manifest>* offered : {&channel, &rollout})
        if (*offered && (*offered)->build > chosen.build)
            chosen = std::move(**offered);
    if (chosen.build != liveBuild)
        ActivityLog::write(Wording::buildChosen(chosen.build, liveBuild));

    // A build of a channel the launcher no longer follows stays until a live build passes it.
    QString kept;
    if (installed() && installed()->channel && installed()->channel != channel_ && gameInstalled() &&
        installed()->build > chosen.build)
        kept = QString::fromStdString(*installed()->channel);
    if (kept != state_.keptFromChannel) {
        UpdaterState next = state_;
        next.keptFromChannel = kept;
        become(std::move(next));
    }
    co_return chosen;
}

QCoro::Task<std::optional<Manifest>> Updater::fetchChannel(const std::string& channel,
                                                           const std::optional<ReleaseTrust>& trust) {
    const std::string path = ServerLayout::channelLatest(channel);
    QCoro::Task<std::optional<QByteArray>> manifestRequest = fetchIfThere(path, manifestLimit);
    std::optional<QByteArray> manifest = co_await manifestRequest;
    if (!manifest)
        co_return std::nullopt;
    QCoro::Task<QByteArray> signatureRequest = fetch(ServerLayout::signatureOf(path), signatureLimit);
    const QByteArray signature = co_await signatureRequest;
    const std::string_view signatureText(signature.constData(), std::size_t(signature.size()));
    if (!trust)
        co_return Manifest::verifiedInPlace(manifest->data(), std::size_t(manifest->size()), signatureText);
    co_return trust->acceptBeside(manifest->data(), std::size_t(manifest->size()), signatureText,
                                  UtcTime::now());
}

QCoro::Task<Manifest> Updater::fetchRollout(const Manifest& live) {
    QCoro::Task<QByteArray> request = fetch(*live.rolloutManifest, manifestLimit);
    QByteArray bytes = co_await request;
    // The live manifest's signature vouches for these bytes by their digest.
    if (Sha256::hex(std::string_view(bytes.constData(), std::size_t(bytes.size()))) != *live.rolloutSha256)
        throw Manifest::notSigned();
    Manifest manifest = Manifest::fromJSONInPlace(bytes.data(), std::size_t(bytes.size()));
    if (manifest.build != *live.rolloutBuild)
        throw LauncherError(Wording::rolloutBuildOther(*live.rolloutBuild, manifest.build));
    co_return manifest;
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
