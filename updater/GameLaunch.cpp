#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "platform/ActivityLog.h"
#include "platform/Platform.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

void Updater::play() {
    if (!state_.canPlay)
        return;
    // Another launcher may have installed another build since this window last looked: it is
    // shown first, by a check, so that Play starts what the window shows.
    const std::optional<std::int64_t> shown = state_.installedBuild;
    record_.load(home_);
    const std::optional<std::int64_t> installed = record_.build();
    if (installed != shown) {
        ActivityLog::write("play: " + Wording::buildText(installed).toStdString() +
                           " is installed now, not " + Wording::buildText(shown).toStdString() +
                           "; it is shown first");
        if (!busy())
            check();
        return;
    }
    const std::filesystem::path game = bundle();
    ActivityLog::write("play: " + Wording::buildText(installed).toStdString() + ", " + game.string());
    QPointer<Updater> self(this);
    Platform::openApplication(game, [self](std::optional<std::string> error) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, error] {
                if (!self)
                    return;
                if (error) {
                    self->become(Transition::gameDidNotStart(self->state_, QString::fromStdString(*error)));
                } else {
                    // The game runs on its own from here: its end is no longer the launcher's to see.
                    ActivityLog::write("the game started; the launcher quits");
                    QCoreApplication::quit();
                }
            },
            Qt::QueuedConnection);
    });
}

void Updater::openUpdatePage() {
    QPointer<Updater> self(this);
    const QString page = updates_;
    Platform::openURL(page.toStdString(), [self, page](std::optional<Platform::URLFailure> failure) {
        if (self && failure)
            self->become(Transition::updatePageNotOpened(self->state_, page, failure->noHandler,
                                                         QString::fromStdString(failure->description)));
    });
}
