// Temporary until the update download lands.
#include "manifest/LauncherError.h"
#include "updater/Updater.h"

// The co_return makes this a coroutine that check can await; the manifest is ignored, and an
// installed game stays ready.
QCoro::Task<> Updater::install(Manifest) {
    setPhase(gameInstalled() ? Phase::ready : Phase::failed);
    setStatus(QStringLiteral("The update didn't finish."));
    setDetail(QStringLiteral("This launcher can't download updates yet."));
    co_return;
}

void Updater::play() {}
void Updater::openUpdatePage() {}
