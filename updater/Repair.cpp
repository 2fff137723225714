#include "updater/OperationLog.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

QCoro::Task<bool> Updater::repair() {
    const OperationLog::Timed logged("repair", *this);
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

    become(Transition::withNotes(state_, QString::fromStdString(latest->notes)));
    if (refuseOldLauncher(*latest))
        co_return false;
    if (installed() && installed()->build > latest->build && gameInstalled()) {
        // The server can only give an older build: what is wrong is told, and the game kept.
        QCoro::Task<> telling = tellFindings();
        co_await telling;
        become(Transition::repairFromOlder(state_, installed()->build, latest->build));
        co_return false;
    }
    QCoro::Task<bool> installing = install(std::move(*latest), true);
    co_return co_await installing;
}
