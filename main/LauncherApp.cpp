#include "main/LauncherApp.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include "interface/LauncherView.h"
#include "interface/UpdaterBinding.h"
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

// Closing the window while a new bundle is swapped in waits for the swap: the window stays, painted
// and answering, and closes once the updater has finished it. Quitting in the middle would leave
// the swap to the next start's recovery, which hashes the whole new bundle before it trusts it.
class CloseAfterSwap : public QObject {
public:
    CloseAfterSwap(QWidget& window, Updater& updater) : QObject(&window), window_(window), updater_(updater) {
        connect(&updater, &Updater::swapEnded, this, [this] {
            if (closeAsked_)
                window_.close();
        });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close || !updater_.busyWithSwap())
            return false;
        closeAsked_ = true;
        event->ignore();
        return true;
    }

private:
    QWidget& window_;
    Updater& updater_;
    bool closeAsked_ = false;
};

// Qt ends the process with a fatal message when it can't open the display ("Reinstalling the
// application may fix this problem.", and a core dump). While the application starts, its messages
// are held back; a fatal one becomes one line that says what is wrong and what runs without a
// display, and an ordinary exit.
struct StartupMessage {
    QtMsgType type;
    const char* category;
    QString text;
};
QtMessageHandler earlierHandler = nullptr;
std::vector<StartupMessage>* heldMessages = nullptr;
QByteArray noDisplayLine;

void holdStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fwrite(noDisplayLine.constData(), 1, std::size_t(noDisplayLine.size()), stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    heldMessages->push_back({type, context.category, text});
}

QByteArray describeMissingDisplay() {
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    QByteArray why;
    if (!platform.isEmpty() && platform != "xcb" && platform != "wayland")
        why = "the display of QT_QPA_PLATFORM=\"" + platform + "\" can't be opened";
    else if (display.isEmpty() && wayland.isEmpty())
        why = "there is no display to open the window on (DISPLAY isn't set)";
    else
        why = "the display \"" + (display.isEmpty() ? wayland : display) + "\" can't be opened";
    return "zirn-launcher: " + why + "; \"zirn-launcher --headless\" checks and updates without a display.\n";
}

} // namespace

int LauncherApp::run(int argc, char** argv) {
    std::vector<StartupMessage> held;
    heldMessages = &held;
    noDisplayLine = describeMissingDisplay();
    earlierHandler = qInstallMessageHandler(holdStartupMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(earlierHandler);
    for (const StartupMessage& message : held)
        earlierHandler(message.type, QMessageLogContext(nullptr, 0, nullptr, message.category), message.text);
    heldMessages = nullptr;
    app.setApplicationName(QStringLiteral("ZIRN"));
    // Ties the window to the installed desktop entry: its name and icon in docks and switchers.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.zirn.launcher"));
    app.setQuitOnLastWindowClosed(Delegate::applicationShouldTerminateAfterLastWindowClosed());

    // Kept for the life of the process.
    auto* updater = new Updater;

    LauncherView window(true);
    bindToUpdater(window, *updater);
    window.setObjectName(QStringLiteral("launcher"));
    window.setWindowTitle(QStringLiteral("ZIRN"));
    WindowChrome::hideTitleBar(window);
    window.installEventFilter(new FirstShow(window, *updater));
    window.installEventFilter(new CloseAfterSwap(window, *updater));
    window.show();
    window.raise();
    window.activateWindow();
    return app.exec();
}
