#include "screen.h"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#if ORBENZA_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace orbenza::qt {

namespace {

#if ORBENZA_HAVE_XCB
// How long to wait for the window manager to tell a new window's frame; it
// answers within a round trip or two when it supports the request at all.
constexpr auto kFrameAnswerWait = std::chrono::milliseconds(250);
constexpr auto kFramePoll = std::chrono::milliseconds(5);

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// The window manager's _NET_FRAME_EXTENTS for `window` (left, right, top,
// bottom), or nothing when it has not set them.
bool read_frame_extents(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t extents, QMargins& frame) {
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    const bool found = reply != nullptr && reply->type == XCB_ATOM_CARDINAL && reply->format == 32 &&
                       xcb_get_property_value_length(reply) == 16;
    if (found) {
        const auto* value = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        frame = QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3]));
    }
    std::free(reply);
    return found;
}

bool wm_supports(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t wanted) {
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 1024),
        nullptr);
    bool found = false;
    if (reply != nullptr && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
    }
    std::free(reply);
    return found;
}

// Before a window is first mapped, X11 window managers say what frame they
// will give it only when asked (_NET_REQUEST_FRAME_EXTENTS). Asks for a
// stand-in top-level window of our own, as large as `window` and as fixed in
// size (a resizable one may get grips), so that the toolkit's window is left
// untouched; waits briefly for the answer without handling any event.
QMargins frame_before_mapping(const QWidget& window) {
    // Other platforms may offer an X11 interface too (offscreen does, for
    // GLX) without any window manager behind it.
    if (QGuiApplication::platformName() != "xcb") return {};
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    QMargins frame;
    if (screen == nullptr || request == XCB_ATOM_NONE || !wm_supports(connection, screen->root, request)) return frame;

    const xcb_window_t stand_in = xcb_generate_id(connection);
    const auto width = static_cast<std::uint16_t>(std::max(1, window.width()));
    const auto height = static_cast<std::uint16_t>(std::max(1, window.height()));
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, stand_in, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    if (window.minimumSize() == window.maximumSize()) {
        constexpr std::uint32_t kMinAndMaxSize = 16 | 32;  // PMinSize | PMaxSize
        const std::uint32_t hints[18] = {kMinAndMaxSize, 0, 0, 0, 0, width, height, width, height};
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, stand_in, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = stand_in;
    message.type = request;
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    const auto give_up = std::chrono::steady_clock::now() + kFrameAnswerWait;
    while (!read_frame_extents(connection, stand_in, extents, frame) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(kFramePoll);
    xcb_destroy_window(connection, stand_in);
    xcb_flush(connection);
    return frame;
}
#else
QMargins frame_before_mapping(const QWidget&) {
    return {};
}
#endif

}  // namespace

QSize TScreen::Size() const {
    if (SizeHook) return SizeHook();
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary != nullptr ? primary->geometry().size() : QSize();
}

QMargins TScreen::FrameOf(const QWidget& window) const {
    if (FrameHook) return FrameHook(window);
    if (const QWindow* handle = window.windowHandle(); handle != nullptr && handle->isVisible())
        return handle->frameMargins();
    return frame_before_mapping(window);
}

TScreen& Screen() {
    static TScreen screen;
    return screen;
}

}  // namespace orbenza::qt
