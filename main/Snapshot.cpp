#include "main/Snapshot.h"

#include <cstdlib>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include "interface/LauncherView.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

namespace {

const QString sampleNotes =
    QStringLiteral("## 2026-12-16: The Lanterns of Corrim\n"
                   "\n"
                   "- **The vale has a night sky again.** Stars and lanterns now follow the in-game clock.\n"
                   "- **Ferries cross the Corrim at dusk.** The ferryman still sings *\u201Cthe river keeps "
                   "what it is given\u201D* "
                   "on the way over.\n"
                   "\n"
                   "## 2026-12-02: Hearth and Harbour\n"
                   "- **Saves from earlier builds carry over.**\n"
                   "  - Fishing nets no longer vanish at the harbour.");

// The state drawn for each name, reached through the updater's own transitions from the state a
// fresh updater starts in (the installed build read from the game home, and whether it can be
// played); anything else draws the ready state.
UpdaterState sample(UpdaterState state, const QString& name) {
    constexpr std::int64_t megabyte = std::int64_t(1) << 20;
    state = Transition::withNotes(std::move(state), sampleNotes);
    if (name == QStringLiteral("checking"))
        return Transition::checking(std::move(state));
    if (name == QStringLiteral("downloading")) {
        state = Transition::downloadProgress(
            Transition::downloading(std::move(state), Transition::Download::update, 4), 212 * megabyte,
            486 * megabyte, 18 * megabyte);
        // The track is drawn 44 % full, a round figure that no byte counts shown as these give.
        state.progress = 0.44;
        return state;
    }
    if (name == QStringLiteral("failed"))
        return Transition::checkFailed(std::move(state), QStringLiteral("The request timed out."), false);
    return Transition::upToDate(std::move(state), 3);
}

} // namespace

void Snapshot::save(const QString& to, const QString& state) {
    // Made as the window makes it, and never asked to check, update or play.
    const Updater updater;
    LauncherView view(false);
    view.display(sample(updater.state(), state));
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();

    constexpr double scale = 2;
    QImage image((QSizeF(view.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    if (image.isNull())
        return;

    const QImage bitmap = image.convertToFormat(QImage::Format_ARGB32);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (bitmap.isNull() || !QImageWriter(&buffer, "png").write(bitmap))
        return;

    QFile file(to);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(png);
}

void Snapshot::run(int argc, char** argv, const std::string& to, const std::string& state) {
    // Without a display the view is drawn by the offscreen platform.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    save(QString::fromStdString(to), QString::fromStdString(state));
    // The application is left as it is: nothing follows.
    std::_Exit(0);
}
