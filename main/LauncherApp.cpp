#include "main/LauncherApp.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include "interface/LauncherView.h"
#include "interface/WindowChrome.h"
#include "updater/Updater.h"

namespace {

// The application delegate: the application ends with its window.
struct Delegate {
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
};

// Starts the update check once, the first time the window is shown.
class FirstShow : public QObject {
public:
    FirstShow(QWidget& window, Updater& updater) : QObject(&window), updater_(updater) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show && !started_) {
            started_ = true;
            // A task of its own on the interface thread, so that the window paints first. The
            // updater outlives the window; once the window has closed, the application loop no
            // longer runs and nothing comes back to the view.
            QTimer::singleShot(0, &updater_, [updater = &updater_] { updater->check(); });
        }
        return false;
    }

private:
    Updater& updater_;
    bool started_ = false;
};

} // namespace

int LauncherApp::run(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ZIRN"));
    // Ties the window to the installed desktop entry: its name and icon in docks and switchers.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.zirn.launcher"));
    app.setQuitOnLastWindowClosed(Delegate::applicationShouldTerminateAfterLastWindowClosed());

    // Kept for the life of the process.
    auto* updater = new Updater;

    LauncherView window(*updater, true);
    window.setObjectName(QStringLiteral("launcher"));
    window.setWindowTitle(QStringLiteral("ZIRN"));
    WindowChrome::hideTitleBar(window);
    window.installEventFilter(new FirstShow(window, *updater));
    window.show();
    window.raise();
    window.activateWindow();
    return app.exec();
}
