#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "platform/Platform.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

void Updater::play() {
    if (!state_.canPlay)
        return;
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
    Platform::openURL(updates_.toStdString());
}
