#include "XClient.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include <poll.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace {
template <typename T> std::unique_ptr<T, decltype(&std::free)> owned(T* reply) {
    return {reply, &std::free};
}
} // namespace

XClient::XClient(const std::string& display) {
    int screen = 0;
    connection_ = xcb_connect(display.c_str(), &screen);
    if (xcb_connection_has_error(connection_))
        throw std::runtime_error("can't connect to X display " + display);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen; ++i)
        xcb_screen_next(&it);
    root_ = it.data->root;
}

XClient::~XClient() {
    xcb_disconnect(connection_);
}

std::uint32_t XClient::atom(const char* name) {
    auto reply = owned(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
}

std::string XClient::textProperty(std::uint32_t window, std::uint32_t property) {
    auto reply = owned(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr));
    if (!reply || reply->format != 8)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       std::size_t(xcb_get_property_value_length(reply.get())));
}

std::vector<std::uint32_t> XClient::property32(std::uint32_t window, std::uint32_t property) {
    auto reply = owned(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
        nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

std::vector<std::uint32_t> XClient::mappedWindows() {
    std::vector<std::uint32_t> found;
    auto tree = owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree)
        return found;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        auto attributes = owned(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            found.push_back(children[i]);
    }
    return found;
}

std::vector<std::uint32_t> XClient::windows(const std::string& title) {
    std::vector<std::uint32_t> found;
    const std::uint32_t netName = atom("_NET_WM_NAME");
    for (const std::uint32_t window : mappedWindows())
        if (textProperty(window, netName) == title || textProperty(window, XCB_ATOM_WM_NAME) == title)
            found.push_back(window);
    return found;
}

QRect XClient::geometry(std::uint32_t window) {
    auto reply = owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    return reply ? QRect(reply->x, reply->y, reply->width, reply->height) : QRect();
}

QImage XClient::grab(std::uint32_t window) {
    const QRect area = geometry(window);
    auto reply = owned(
        xcb_get_image_reply(connection_,
                            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          std::uint16_t(area.width()), std::uint16_t(area.height()), ~0u),
                            nullptr));
    if (!reply || reply->depth != 24)
        return {};
    const QImage view(xcb_get_image_data(reply.get()), area.width(), area.height(), area.width() * 4,
                      QImage::Format_RGB32);
    return view.copy();
}

std::optional<std::pair<QSize, QSize>> XClient::sizeLimits(std::uint32_t window) {
    const std::vector<std::uint32_t> hints = property32(window, XCB_ATOM_WM_NORMAL_HINTS);
    constexpr std::uint32_t minSize = 1u << 4, maxSize = 1u << 5;
    if (hints.size() < 9 || (hints[0] & (minSize | maxSize)) != (minSize | maxSize))
        return std::nullopt;
    return std::pair{QSize(int(hints[5]), int(hints[6])), QSize(int(hints[7]), int(hints[8]))};
}

bool XClient::undecorated(std::uint32_t window) {
    const std::vector<std::uint32_t> hints = property32(window, atom("_MOTIF_WM_HINTS"));
    constexpr std::uint32_t decorationsField = 1u << 1;
    return hints.size() >= 3 && (hints[0] & decorationsField) && hints[2] == 0;
}

void XClient::moveMouse(int x, int y) {
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, std::int16_t(x),
                        std::int16_t(y), 0);
    xcb_flush(connection_);
}

void XClient::click(int x, int y, std::uint8_t button) {
    moveMouse(x, y);
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection_);
}

void XClient::drag(QPoint from, QPoint to) {
    moveMouse(from.x(), from.y());
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection_);
    constexpr int steps = 10;
    for (int i = 1; i <= steps; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        moveMouse(from.x() + (to.x() - from.x()) * i / steps, from.y() + (to.y() - from.y()) * i / steps);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection_);
}

std::uint8_t XClient::keycode(std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto mapping = owned(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, std::uint8_t(count)),
        nullptr));
    if (!mapping)
        throw std::runtime_error("no keyboard mapping");
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKeycode = mapping->keysyms_per_keycode;
    for (int i = 0; i < count * perKeycode; ++i)
        if (keysyms[i] == keysym)
            return std::uint8_t(setup->min_keycode + i / perKeycode);
    throw std::runtime_error("no keycode for the keysym");
}

void XClient::pressKey(std::uint32_t keysym) {
    pressChord({keysym});
}

void XClient::pressChord(const std::vector<std::uint32_t>& keysyms) {
    std::vector<std::uint8_t> codes;
    for (std::uint32_t keysym : keysyms)
        codes.push_back(keycode(keysym));
    for (std::uint8_t code : codes)
        xcb_test_fake_input(connection_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection_);
}

void XClient::requestClose(std::uint32_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
}

bool XClient::ping(std::uint32_t window, std::chrono::milliseconds timeout) {
    const std::uint32_t protocols = atom("WM_PROTOCOLS"), ping = atom("_NET_WM_PING");
    const std::uint32_t token = ++pings_;
    // The answer goes to the root window, for whoever listens to its changes (Qt) or its
    // children's (the EWMH's wording): this client, while it waits.
    const std::uint32_t listen = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    const std::uint32_t stop = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &listen);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols;
    event.data.data32[0] = ping;
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = window;
    event.data.data32[3] = token; // the answer is a copy of the ping
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool answered = false;
    while (!answered && !xcb_connection_has_error(connection_)) {
        while (auto next = owned(xcb_poll_for_event(connection_))) {
            if ((next->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                continue; // the children's changes, and the answers to earlier pings that timed out
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(next.get());
            answered = answered || (message->type == protocols && message->data.data32[0] == ping &&
                                    message->data.data32[3] == token);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (answered || left.count() <= 0)
            break;
        pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&readable, 1, int(left.count()) + 1);
    }
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &stop);
    xcb_flush(connection_);
    return answered;
}
