#include "updater/Updater.h"

#include <QStandardPaths>
#include <QUrl>

#include "BuildSettings.h"
#include "manifest/LauncherError.h"
#include "manifest/Release.h"
#include "manifest/ServerLayout.h"
#include "updater/ChannelSetting.h"
#include "updater/OperationLog.h"
#include "updater/Pause.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;

const char* const Updater::gameBundleId = ZIRN_BUILD_GAME_BUNDLE_ID;

namespace {

// The game home: ZIRN_GAME_DIR when it names a folder (an empty value counts as unset), made
// absolute now so that a later change of directory doesn't move it; else the user's data folder.
// Throws a LauncherError when neither gives a place to keep the game.
fs::path gameHome() {
    const QByteArray configured = qgetenv("ZIRN_GAME_DIR");
    if (!configured.isEmpty()) {
        const fs::path dir = configured.toStdString();
        if (dir.is_absolute())
            return dir;
        std::error_code error;
        fs::path absolute = fs::absolute(dir, error);
        if (error)
            throw LauncherError(Wording::gameFolderNotFound(dir, error.message()));
        return absolute;
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const fs::path home = fs::path(data.toStdString()) / "ZIRN Launcher";
    if (data.isEmpty() || !home.is_absolute())
        throw LauncherError(Wording::noDataFolder());
    return home;
}

} // namespace

Updater::Updater(QObject* parent)
    : QObject(parent), state_(Transition::checking({})),
      pause_([](std::chrono::milliseconds duration) { return pause(duration); }) {
    updates_ = qEnvironmentVariableIsSet("ZIRN_UPDATES")
                   ? QString::fromUtf8(qgetenv("ZIRN_UPDATES"))
                   : QString::fromUtf8(Release::updatesURL.data(), qsizetype(Release::updatesURL.size()));
    const QUrl base(updates_, QUrl::StrictMode);
    if (!base.isValid() || (base.scheme() != "http" && base.scheme() != "https") || base.host().isEmpty())
        updatesProblem_ = Wording::badUpdateServer(updates_);

    // The channel of builds: ZIRN_CHANNEL when set (an empty value counts as unset), else the one
    // the player chose in the window.
    const QString channel = qEnvironmentVariable("ZIRN_CHANNEL");
    if (channel.isEmpty())
        channel_ = ChannelSetting::read();
    else if (ServerLayout::isChannelName(channel.toStdString()))
        channel_ = channel.toStdString();
    else
        channelProblem_ = Wording::badChannel(channel);
    state_.channel = QString::fromStdString(channel_.value_or(std::string()));

    try {
        home_ = GameHome(gameHome());
    } catch (const std::exception& error) {
        // Told by the check, which then touches nothing on disk.
        homeProblem_ = QString::fromStdString(error.what());
        return;
    }

    record_.load(home_);
    state_ = Transition::recordRead(std::move(state_), record_.build(), gameInstalled());
    if (installed())
        state_.notes = QString::fromStdString(installed()->notes);
}

Updater::~Updater() = default;

void Updater::setChannel(std::optional<std::string> channel) {
    channel_ = std::move(channel);
    channelProblem_.reset();
    UpdaterState next = state_;
    next.channel = QString::fromStdString(channel_.value_or(std::string()));
    if (channel_)
        next.keptFromChannel.clear();
    become(std::move(next));
}

void Updater::rereadRecord() {
    record_.load(home_);
    become(Transition::recordRead(state_, record_.build(), gameInstalled()));
}

fs::path Updater::bundle() const {
    return home_.bundle(installed() ? installed()->app : std::string("ZIRN.app"));
}

bool Updater::gameInstalled() const {
    if (!installed())
        return false;
    std::error_code error;
    return fs::exists(fs::symlink_status(bundle(), error));
}

std::string Updater::urlFor(const std::string& path) const {
    QUrl url(updates_);
    QString basePath = url.path();
    if (!basePath.endsWith('/'))
        basePath += '/';
    url.setPath(basePath + QString::fromStdString(path));
    return url.toString(QUrl::FullyEncoded).toStdString();
}

void Updater::become(UpdaterState next) {
    OperationLog::stateChanged(state_, next);
    state_ = std::move(next);
    emit changed();
}
