#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QProcess>

#include "XClient.h"
#include "Xvfb.h"

// The launcher in its window mode on a virtual display of its own, at two device pixels per
// point so that its window compares with the snapshot mode's images.
class LauncherWindow {
public:
    static constexpr int scale = 2;

    // `environment`: more variables for the launcher, as NAME=VALUE.
    LauncherWindow(const std::string& updates, const std::filesystem::path& home,
                   const std::vector<std::string>& environment = {});
    ~LauncherWindow();

    XClient& x() { return *x_; }
    QProcess& process() { return process_; }
    // The launcher's window, once it is shown; fails the test when it doesn't come.
    std::uint32_t window();
    // Screenshots of the window until `done` holds for one; false on time-out.
    bool waitFor(const std::function<bool(const QImage&)>& done, std::chrono::milliseconds timeout);
    // The same for another window of the launcher's (a menu).
    bool waitFor(std::uint32_t window, const std::function<bool(const QImage&)>& done,
                 std::chrono::milliseconds timeout);
    // Whether the process has ended within `timeout`.
    bool exits(std::chrono::milliseconds timeout);
    // Whether the launcher has dealt with everything sent to it before: the input, what the input
    // set off on its interface thread, and its own requests to the X server that came of them.
    // False when the window doesn't answer within `timeout` (the launcher quit or hangs).
    bool roundTrip(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // A point of the canvas in display pixels.
    QPoint onScreen(double x, double y);

private:
    Xvfb xvfb_;
    std::unique_ptr<XClient> x_;
    QProcess process_;
    std::uint32_t window_ = 0;
};

// The snapshot mode's image of a sample state, drawn without a display.
QImage snapshot(const std::string& state, const std::filesystem::path& dir);

// The share of pixels, outside the masked rectangles (canvas points), that differ by more than
// `tolerance` in some channel.
double differingShare(const QImage& a, const QImage& b, const std::vector<QRect>& masks, int tolerance);
