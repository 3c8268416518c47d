#include "WindowShell.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// X11 through xcb: the extended window manager hints (EWMH) carry both requests. Elsewhere (Wayland,
// the offscreen platform) the toolkit's own answers stand.

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The native window is on screen. A widget counts as visible already in its show event, before Qt
// maps its window.
bool isMapped(const QWidget *window)
{
    return window->windowHandle() && window->windowHandle()->isVisible();
}

xcb_connection_t *x11Connection()
{
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Several atoms for one round trip to the server.
template<std::size_t N>
std::array<xcb_atom_t, N> atoms(xcb_connection_t *connection, const char *const (&names)[N])
{
    std::array<xcb_intern_atom_cookie_t, N> cookies;
    for (std::size_t i = 0; i < N; ++i)
        cookies[i] = xcb_intern_atom(connection, 0, uint16_t(std::strlen(names[i])), names[i]);
    std::array<xcb_atom_t, N> result;
    for (std::size_t i = 0; i < N; ++i) {
        const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookies[i], nullptr));
        result[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    return result;
}

xcb_window_t rootOf(xcb_connection_t *connection, xcb_window_t window)
{
    const Reply<xcb_query_tree_reply_t> reply(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
}

// A client message to the window manager about `window`, as the EWMH has clients send them.
void tellWindowManager(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t type,
                       const std::vector<uint32_t> &data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (std::size_t i = 0; i < data.size() && i < 5; ++i)
        event.data.data32[i] = data[i];
    xcb_send_event(connection, 0, rootOf(connection, window),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&event));
}

// Whether the running window manager says it honours the request `name`.
bool windowManagerSupports(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name)
{
    const xcb_atom_t supported = atom(connection, "_NET_SUPPORTED");
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, rootOf(connection, window), supported, XCB_ATOM_ATOM, 0, 4096),
        nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return false;
    const auto *value = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const auto *end = value + xcb_get_property_value_length(reply.get()) / sizeof(xcb_atom_t);
    return std::find(value, end, name) != end;
}

std::optional<QMargins> readFrameExtents(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t extents)
{
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32
        || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    // Left, right, top, bottom.
    const auto *value = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3]));
}

} // namespace

namespace WindowShell {

void keepOffTaskbar(QWidget *window)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    const auto id = xcb_window_t(window->winId());
    // The names stand for the same atoms as long as the connection lasts: asked once, not for every
    // popup. Windows are shown on the user-interface thread only.
    static xcb_connection_t *askedOn = nullptr;
    static std::array<xcb_atom_t, 3> names{};
    if (askedOn != connection) {
        names = atoms(connection, {"_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
        askedOn = connection;
    }
    const auto [state, skipTaskbar, skipPager] = names;
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE || skipPager == XCB_ATOM_NONE)
        return;

    if (isMapped(window)) {
        // A mapped window's state belongs to the window manager: ask it (action 1 adds, source 1 is
        // an application).
        tellWindowManager(connection, id, state, {1, skipTaskbar, skipPager, 1});
        xcb_flush(connection);
        return;
    }
    // Before mapping, the window's own property carries its initial state; Qt adds its own states to
    // what it finds there when it maps the window.
    std::vector<xcb_atom_t> states;
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto *value = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
        states.assign(value, value + xcb_get_property_value_length(reply.get()) / sizeof(xcb_atom_t));
    }
    for (xcb_atom_t wanted : {skipTaskbar, skipPager}) {
        if (std::find(states.begin(), states.end(), wanted) == states.end())
            states.push_back(wanted);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(states.size()),
                        states.data());
    xcb_flush(connection);
}

std::optional<QMargins> frameMargins(QWidget *window)
{
    const auto id = xcb_window_t(window->winId());
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return window->windowHandle()->frameMargins();

    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE || request == XCB_ATOM_NONE)
        return std::nullopt;
    if (isMapped(window))
        return readFrameExtents(connection, id, extents);
    if (!windowManagerSupports(connection, id, request))
        return std::nullopt;

    // The window manager answers the request by setting the property on the unmapped window. An old
    // value from an earlier showing goes first, so that only a fresh answer counts.
    xcb_delete_property(connection, id, extents);
    tellWindowManager(connection, id, request, {});
    xcb_flush(connection);
    QElapsedTimer clock;
    clock.start();
    do {
        if (const std::optional<QMargins> margins = readFrameExtents(connection, id, extents))
            return margins;
        QThread::msleep(5);
    } while (clock.elapsed() < 500);
    return std::nullopt; // no answer in time
}

void flush()
{
    // xcb keeps requests in a buffer that the event loop sends when it goes idle.
    if (xcb_connection_t *connection = x11Connection())
        xcb_flush(connection);
}

} // namespace WindowShell
