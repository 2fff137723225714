#include <cerrno>
#include <system_error>

#include <QPointer>
#include <QUrl>

#include "platform/ActivityLog.h"
#include "platform/Platform.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

void Updater::openLogFolder() {
    const std::filesystem::path folder = ActivityLog::folder();
    if (folder.empty()) {
        become(Transition::logFolderNotOpened(state_, folder, false, {}));
        return;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        // No log has been kept there yet: the system's word for what is missing.
        const int missing = error ? error.value() : ENOENT;
        become(Transition::logFolderNotOpened(
            state_, folder, false,
            QString::fromStdString(std::generic_category().message(missing)) + QStringLiteral(".")));
        return;
    }
    // The desktop opens a folder's file URL in its file manager, as it opens a web address.
    const std::string url = QUrl::fromLocalFile(QString::fromStdString(folder.string()))
                                .toString(QUrl::FullyEncoded)
                                .toStdString();
    QPointer<Updater> self(this);
    Platform::openURL(url, [self, folder](std::optional<Platform::URLFailure> failure) {
        if (self && failure)
            self->become(Transition::logFolderNotOpened(self->state_, folder, failure->noHandler,
                                                        QString::fromStdString(failure->description)));
    });
}
