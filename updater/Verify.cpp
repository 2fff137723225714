#include <memory>
#include <optional>

#include "manifest/LauncherError.h"
#include "platform/FileIO.h"
#include "updater/Background.h"
#include "updater/BuildVerify.h"
#include "updater/OperationLog.h"
#include "updater/ProgressPoller.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;

QCoro::Task<BuildCheck> Updater::verify() {
    const OperationLog::Timed logged("verify", *this);
    if (homeProblem_)
        throw LauncherError(homeProblem_->toStdString());
    if (!installed()) {
        // A record that is there but doesn't decode says so; none at all means nothing is installed.
        if (const std::optional<std::string>& why = record_.unreadable())
            throw LauncherError(Wording::recordUnreadable(*why));
        throw LauncherError(Wording::nothingInstalled(home_.root()));
    }
    if (!gameInstalled())
        throw LauncherError(Wording::bundleMissing(bundle()));
    QCoro::Task<BuildCheck> verifying = verifyAt(*installed(), bundle());
    co_return co_await verifying;
}

QCoro::Task<BuildCheck> Updater::verifyAt(const Manifest& record, const fs::path& root) {
    become(Transition::verifying(state_));
    auto progress = std::make_shared<VerifyProgress>(contentBytes(record));
    const auto files = std::int64_t(record.files.size());
    std::optional<ProgressPoller> poller(std::in_place, pause_, [this, progress, files] {
        const auto [done, speed] = progress->bytes.read();
        become(Transition::verifyProgress(state_, progress->files.load(), files, done,
                                          progress->bytes.total(), speed));
    });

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
    poller.reset();
    if (failure)
        std::rethrow_exception(failure);
    for (const BuildProblem& problem : check.problems)
        emit reported(QString::fromStdString(Wording::problemLine(problem)));
    co_return check;
}

QCoro::Task<std::optional<BuildCheck>> Updater::verifyForRepair(const fs::path& root) {
    if (!installed() || !FileIO::exists(root))
        co_return std::nullopt;
    QCoro::Task<BuildCheck> verifying = verifyAt(*installed(), root);
    co_return co_await verifying;
}

// Verifies the installed build for what it prints; a verify that can't run has nothing to tell.
QCoro::Task<> Updater::tellFindings() {
    try {
        QCoro::Task<BuildCheck> verifying = verify();
        co_await verifying;
    } catch (...) {
    }
}
