#include <cerrno>
#include <cstdio>
#include <system_error>

#include <QPointer>
#include <QUrl>

#include "platform/ActivityLog.h"
#include "platform/Platform.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

void Updater::openLogFolder() {
    // The menu offers the folder while a check or a download runs too: then the operation's state is
    // what the player follows, and the failure is told beside it (the log, stderr) rather than over
    // it. The opener answers later, so this is asked again when it does.
    const auto tell = [](Updater& updater, UpdaterState failed) {
        if (!updater.busy()) {
            updater.become(std::move(failed));
            return;
        }
        const std::string line = (failed.status + QStringLiteral(" ") + failed.detail).toStdString();
        ActivityLog::write(line);
        std::fprintf(stderr, "zirn-launcher: %s\n", line.c_str());
    };
    const std::filesystem::path folder = ActivityLog::folder();
    if (folder.empty()) {
        tell(*this, Transition::logFolderNotOpened(state_, folder, false, {}));
        return;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        // No log has been kept there yet: the system's word for what is missing.
        const int missing = error ? error.value() : ENOENT;
        tell(*this,
             Transition::logFolderNotOpened(state_, folder, false,
                                            QString::fromStdString(std::generic_category().message(missing)) +
                                                QStringLiteral(".")));
        return;
    }
    // The desktop opens a folder's file URL in its file manager, as it opens a web address.
    const std::string url = QUrl::fromLocalFile(QString::fromStdString(folder.string()))
                                .toString(QUrl::FullyEncoded)
                                .toStdString();
    QPointer<Updater> self(this);
    Platform::openURL(url, [self, folder, tell](std::optional<Platform::URLFailure> failure) {
        if (self && failure)
            tell(*self, Transition::logFolderNotOpened(self->state_, folder, failure->noHandler,
                                                       QString::fromStdString(failure->description)));
    });
}
