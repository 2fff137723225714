/*
 * Runs the launcher as a child process on a private virtual display and lets tests watch it from
 * outside, through X requests and screenshots. The constructor starts the process, and window()
 * polls until its window has a real size and remembers the id, which the waits, pings and
 * coordinate conversions then use. Snapshot images come from separate short runs of the same
 * program, and differingShare measures how far a screenshot is from one.
 */
#include "LauncherWindow.h"

#include <thread>

#include <QProcessEnvironment>
#include <gtest/gtest.h>

LauncherWindow::LauncherWindow(const std::string& updates, const std::filesystem::path& home,
                               const std::vector<std::string>& more) {
    x_ = std::make_unique<XClient>(xvfb_.display());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromStdString(xvfb_.display()));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("QT_SCALE_FACTOR", QString::number(scale));
    environment.insert("ZIRN_UPDATES", QString::fromStdString(updates));
    environment.insert("ZIRN_GAME_DIR", QString::fromStdString(home.string()));
    // A window whose check failed tries again by itself after 30 s; a slow run of a test that
    // counts checks must not meet that try. A test of the tries sets its own pauses.
    environment.insert("ZIRN_RETRY_SECONDS", "86400");
    // These go in last, so a test can replace any variable set above, such as PATH or the retry
    // pause.
    for (const std::string& variable : more) {
        // Only the first '=' separates, so a value may hold more of them: "A=b=c" sets A to "b=c".
        const std::size_t equals = variable.find('=');
        environment.insert(QString::fromStdString(variable.substr(0, equals)),
                           QString::fromStdString(variable.substr(equals + 1)));
    }
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(ZIRN_LAUNCHER), {});
    process_.waitForStarted();
}

LauncherWindow::~LauncherWindow() {
    // This runs before the members are destroyed, so the launcher is ended while its display still
    // exists.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::uint32_t LauncherWindow::window() {
    if (window_)
        return window_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto found = x_->windows("ZIRN");
        // A window still one pixel wide is not accepted yet; the loop looks again until it has its
        // real size.
        if (!found.empty() && x_->geometry(found.front()).width() > 1) {
            window_ = found.front();
            return window_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the launcher window did not appear";
    return 0;
}

bool LauncherWindow::waitFor(const std::function<bool(const QImage&)>& done,
                             std::chrono::milliseconds timeout) {
    // window() is evaluated first and may take up to 20 s of its own before `timeout` starts to
    // count.
    return waitFor(window(), done, timeout);
}

bool LauncherWindow::waitFor(std::uint32_t window, const std::function<bool(const QImage&)>& done,
                             std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // A failed grab is just tried again. `done` runs on this thread for each shot, so what it
        // captures describes the last one seen, even after a time-out.
        const QImage shot = x_->grab(window);
        if (!shot.isNull() && done(shot))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return false;
}

bool LauncherWindow::exits(std::chrono::milliseconds timeout) {
    // The state is asked first because waitForFinished() returns false for a process that has
    // already ended.
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(int(timeout.count()));
}

bool LauncherWindow::roundTrip(std::chrono::milliseconds timeout) {
    // Qt answers a ping as it reads it, before the input read in the same batch reaches the
    // widgets; a second ping, sent once the first is answered, is read in a later batch, after
    // that input was delivered and the events it posted were handled.
    const std::uint32_t shown = window();
    // Each ping gets the full `timeout`, so the call can take twice that.
    return shown && x_->ping(shown, timeout) && x_->ping(shown, timeout);
}

QPoint LauncherWindow::onScreen(double x, double y) {
    // Canvas point (300, 20) lies 600 pixels right of and 40 below the window's top left corner at
    // scale 2.
    const QRect frame = x_->geometry(window());
    return frame.topLeft() + QPoint(int(x * scale), int(y * scale));
}

QImage snapshot(const std::string& state, const std::filesystem::path& dir) {
    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("ZIRN_GAME_DIR", QString::fromStdString((dir / "snapshot-home").string()));
    launcher.setProcessEnvironment(environment);
    const QString file = QString::fromStdString((dir / (state + ".png")).string());
    launcher.start(QStringLiteral(ZIRN_LAUNCHER), {"--snapshot", file, QString::fromStdString(state)});
    launcher.waitForFinished(30000);
    // If no readable file was written, the image is null, and differingShare then returns 1
    // against any real screenshot.
    return QImage(file);
}

double differingShare(const QImage& a, const QImage& b, const std::vector<QRect>& masks, int tolerance) {
    if (a.size() != b.size())
        return 1;
    const double points = 1.0 / LauncherWindow::scale;
    long differing = 0, compared = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // Masks are in canvas points, so pixel 81 falls in point 40 at scale 2.
            const QPoint at(int(x * points), int(y * points));
            if (std::any_of(masks.begin(), masks.end(), [&](const QRect& mask) { return mask.contains(at); }))
                continue;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            ++compared;
            differing += std::abs(qRed(p) - qRed(q)) > tolerance ||
                         std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                         std::abs(qBlue(p) - qBlue(q)) > tolerance;
        }
    // With every pixel masked nothing was compared, and that counts as wholly different rather
    // than as a match.
    return compared ? double(differing) / double(compared) : 1;
}
