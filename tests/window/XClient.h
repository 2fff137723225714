#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QRect>

struct xcb_connection_t;

// What a test sees of an X display and does on it: its windows, their pixels, and real input
// through the XTEST extension.
class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // Mapped top-level windows whose title is `title`.
    std::vector<std::uint32_t> windows(const std::string& title);
    // Every mapped top-level window, menus and other untitled ones included.
    std::vector<std::uint32_t> mappedWindows();
    QRect geometry(std::uint32_t window);
    QImage grab(std::uint32_t window);
    // The WM_NORMAL_HINTS minimum and maximum sizes, when set.
    std::optional<std::pair<QSize, QSize>> sizeLimits(std::uint32_t window);
    // Whether the window asks to be drawn without decorations.
    bool undecorated(std::uint32_t window);

    void moveMouse(int x, int y);
    // Button 1 is the left one, 3 the right one.
    void click(int x, int y, std::uint8_t button = 1);
    // Presses the left button at `from`, moves to `to` in steps and lets go.
    void drag(QPoint from, QPoint to);
    void pressKey(std::uint32_t keysym);
    // Holds the keys down in order and lets them go in reverse: a shortcut such as Ctrl+Shift+R.
    void pressChord(const std::vector<std::uint32_t>& keysyms);
    // What a window manager sends when the user closes a window.
    void requestClose(std::uint32_t window);
    // Whether the program that owns `window` answers a _NET_WM_PING within `timeout`. A Qt program
    // answers from its event loop once it has read the events sent to it before the ping, and the
    // X server carries out the program's earlier requests (moving or closing a window) before it
    // passes the answer on.
    bool ping(std::uint32_t window, std::chrono::milliseconds timeout);

private:
    std::uint32_t atom(const char* name);
    std::uint8_t keycode(std::uint32_t keysym);
    std::vector<std::uint32_t> property32(std::uint32_t window, std::uint32_t property);
    std::string textProperty(std::uint32_t window, std::uint32_t property);

    xcb_connection_t* connection_;
    std::uint32_t root_ = 0;
    std::uint32_t pings_ = 0; // tells one ping's answer from an earlier one's
};
