#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "platform/Platform.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

void Updater::play() {
    if (!state_.canPlay)
        return;
    // Another launcher may have installed another build since this window last looked: it is
    // shown first, by a check, so that Play starts what the window shows.
    const std::optional<std::int64_t> shown = state_.installedBuild;
    loadRecord();
    if ((installed_ ? std::optional(installed_->build) : std::nullopt) != shown) {
        if (!busy())
            check();
        return;
    }
    QPointer<Updater> self(this);
    Platform::openApplication(bundle(), [self](std::optional<std::string> error) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, error] {
                if (!self)
                    return;
                if (error) {
                    self->become(Transition::gameDidNotStart(self->state_, QString::fromStdString(*error)));
                } else {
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
