#include "updater/Updater.h"

#include <QStandardPaths>
#include <QUrl>

#include "BuildSettings.h"
#include "manifest/ManifestFile.h"
#include "manifest/Release.h"
#include "updater/Pause.h"

namespace fs = std::filesystem;

const char* const Updater::gameBundleId = ZIRN_BUILD_GAME_BUNDLE_ID;

const char* Updater::phaseName(Phase phase) {
    switch (phase) {
    case Phase::checking: return "checking";
    case Phase::downloading: return "downloading";
    case Phase::installing: return "installing";
    case Phase::ready: return "ready";
    case Phase::waitingForGame: return "waitingForGame";
    case Phase::failed: return "failed";
    }
    return "failed";
}

QString BuildText(std::optional<std::int64_t> build) {
    return build ? QStringLiteral("Build ") + QString::number(*build) : QStringLiteral("the game");
}

std::optional<Manifest> readInstalledRecord(const GameHome& home) {
    try {
        return readManifestFile(home.record());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

fs::path defaultHome() {
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return fs::path(data.toStdString()) / "ZIRN Launcher";
}

} // namespace

Updater::Updater(QObject* parent)
    : QObject(parent), status_(QStringLiteral("Checking for updates…")),
      pause_([](std::chrono::milliseconds duration) { return pause(duration); }) {
    updates_ = qEnvironmentVariableIsSet("ZIRN_UPDATES") ? QString::fromUtf8(qgetenv("ZIRN_UPDATES"))
                          : QString::fromUtf8(Release::updatesURL.data(), qsizetype(Release::updatesURL.size()));
    const QUrl base(updates_, QUrl::StrictMode);
    if (!base.isValid() || (base.scheme() != "http" && base.scheme() != "https") || base.host().isEmpty())
        updatesProblem_ = QStringLiteral("The update server address \u201C") + updates_ +
                          QStringLiteral("\u201D isn't an http or https URL.");

    if (qEnvironmentVariableIsSet("ZIRN_GAME_DIR")) {
        fs::path dir = qgetenv("ZIRN_GAME_DIR").toStdString();
        home_ = GameHome(dir.is_absolute() ? dir : fs::absolute(dir));
    } else {
        home_ = GameHome(defaultHome());
    }

    installed_ = readInstalledRecord(home_);
    if (installed_)
        installedBuild_ = installed_->build;
    canPlay_ = gameInstalled();
    if (installed_)
        notes_ = QString::fromStdString(installed_->notes);
}

Updater::~Updater() = default;

fs::path Updater::bundle() const { return home_.bundle(installed_ ? installed_->app : std::string("ZIRN.app")); }

bool Updater::gameInstalled() const {
    if (!installed_)
        return false;
    std::error_code error;
    return fs::exists(fs::symlink_status(bundle(), error));
}

std::string Updater::urlFor(const QString& path) const {
    QUrl url(updates_);
    QString basePath = url.path();
    if (!basePath.endsWith('/'))
        basePath += '/';
    url.setPath(basePath + path);
    return url.toString(QUrl::FullyEncoded).toStdString();
}

void Updater::setPhase(Phase value) {
    phase_ = value;
    emit changed();
}
void Updater::setStatus(const QString& value) {
    status_ = value;
    emit changed();
}
void Updater::setDetail(const QString& value) {
    detail_ = value;
    emit changed();
}
void Updater::setProgress(double value) {
    progress_ = value;
    emit changed();
}
void Updater::setNotes(const QString& value) {
    notes_ = value;
    emit changed();
}
void Updater::setInstalledBuild(std::optional<std::int64_t> value) {
    installedBuild_ = value;
    emit changed();
}
void Updater::setNewLauncherNeeded(bool value) {
    newLauncherNeeded_ = value;
    emit changed();
}
void Updater::setCanPlay(bool value) {
    canPlay_ = value;
    emit changed();
}
