#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "platform/Platform.h"
#include "updater/Updater.h"

void Updater::play() {
    if (!canPlay_)
        return;
    QPointer<Updater> self(this);
    Platform::openApplication(bundle(), [self](std::optional<std::string> error) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, error] {
                if (!self)
                    return;
                if (error) {
                    self->setStatus(QStringLiteral("ZIRN didn't start."));
                    self->setDetail(QString::fromStdString(*error));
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
