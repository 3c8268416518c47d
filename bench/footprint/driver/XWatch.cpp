/*
 * Watches an X display and records when its top-level windows become viewable, stop being so, or
 * are painted. The constructor connects, looks up the atoms and asks for events about the root's
 * children; from then on drain() has to be called to take in what has arrived. It stamps the
 * events and hands them to handle(), which keeps the mapped state of each followed window and has
 * recheck() ask the server for the real one. Each difference is appended to m_changes with the
 * stamp of the event that led to it, not the time at which the queries ended.
 */
#include "XWatch.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

// The monotonic clock does not jump when the system time is set. Its zero point is arbitrary, so
// only differences and comparisons with times from the same clock mean anything.
int64_t nowUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

namespace {

// XCB hands out replies from malloc, so they must go back through free and not delete.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace

XWatch::XWatch(const char *display)
{
    // xcb_connect also fills in the number of the screen that the display string names. It returns
    // an object even when it fails, which the destructor still has to disconnect.
    m_connection = xcb_connect(display, &m_screen);
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < m_screen && screens.rem; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;

    m_pidAtom = atom("_NET_WM_PID");
    m_typeAtom = atom("_NET_WM_WINDOW_TYPE");
    m_nameAtom = atom("_NET_WM_NAME");
    m_utf8Atom = atom("UTF8_STRING");
    m_trayAtom = atom(("_NET_SYSTEM_TRAY_S" + std::to_string(m_screen)).c_str());
    m_xembedAtom = atom("_XEMBED_INFO");

    // The extension wants its version negotiated before any other request. m_damageEvent is set
    // only once that has worked, and a zero there means that painting is not reported.
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(m_connection, &xcb_damage_id);
    if (damage && damage->present) {
        Reply<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
            m_connection, xcb_damage_query_version(m_connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
            nullptr));
        if (version)
            m_damageEvent = damage->first_event;
    }

    // On the root this mask reports its children being created, mapped, reparented, unmapped and
    // destroyed. Windows that exist already are not listed here.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
}

XWatch::~XWatch()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

xcb_atom_t XWatch::atom(const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// An atom keeps its name as long as the server runs, so a cached answer saves the round trip.
std::string XWatch::atomName(xcb_atom_t value)
{
    const auto known = m_atomNames.find(value);
    if (known != m_atomNames.end())
        return known->second;
    Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, value), nullptr));
    std::string name;
    if (reply)
        name.assign(xcb_get_atom_name_name(reply.get()), size_t(xcb_get_atom_name_name_length(reply.get())));
    m_atomNames[value] = name;
    return name;
}

// The length is in units of 4 bytes, so at most 4096 bytes come back. The result is empty when the
// property is missing, has another type than the one asked for, or the window is gone. Numbers
// arrive as raw bytes.
std::string XWatch::property(uint32_t window, xcb_atom_t name, xcb_atom_t type)
{
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, 1024), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    return std::string(static_cast<const char *>(xcb_get_property_value(reply.get())),
                       size_t(xcb_get_property_value_length(reply.get())));
}

uint32_t XWatch::trayManager()
{
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_trayAtom), nullptr));
    return reply ? reply->owner : 0;
}

bool XWatch::isOverrideRedirect(uint32_t window)
{
    Reply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return reply && reply->override_redirect;
}

// Viewable means that the window and all its ancestors are mapped. A window that is gone gives no
// reply and counts as not viewable.
bool XWatch::isViewable(uint32_t window)
{
    Reply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Answers 0 for the root and for a window that is gone, which ends the walk in watchAncestors().
uint32_t XWatch::parent(uint32_t window)
{
    Reply<xcb_query_tree_reply_t> reply(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
    return reply ? reply->parent : 0;
}

void XWatch::follow(uint32_t window, int64_t timeUs)
{
    if (m_windows.count(window))
        return;
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Events are selected before the state is read: in the other order, a map between the two
    // would be missed.
    xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &mask);
    Followed &state = m_windows[window];
    // It may have been mapped before the selection took effect.
    Reply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    if (!reply) {
        m_windows.erase(window); // already gone
        return;
    }
    // A window mapped inside an unmapped parent counts as mapped too; recheckPending() picks it up
    // later.
    state.mapped = reply->map_state != XCB_MAP_STATE_UNMAPPED;
    if (state.mapped)
        recheck(window, state, timeUs);
}

void XWatch::watchAncestors(uint32_t window)
{
    // Maps below the root's children reach us only from windows we listen to: the tray's embedding
    // window, for one, may map after the icon inside it.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Followed windows are skipped because they already report these events, and the set keeps
    // each ancestor from being asked twice.
    for (uint32_t w = parent(window); w && w != m_root; w = parent(w))
        if (!m_windows.count(w) && m_ancestors.insert(w).second)
            xcb_change_window_attributes(m_connection, w, XCB_CW_EVENT_MASK, &mask);
}

// Compares the server's answer with the last one and records a change only when they differ, so
// calling it too often adds nothing. It neither adds to nor erases from m_windows, which its
// callers rely on while they loop over that map.
void XWatch::recheck(uint32_t window, Followed &state, int64_t timeUs)
{
    bool viewable = isViewable(window);
    if (!viewable && state.mapped) {
        // Listen to the ancestors first, then look again: a map in between is seen either way.
        watchAncestors(window);
        viewable = isViewable(window);
    }
    if (viewable == state.viewable)
        return;
    state.viewable = viewable;

    Change change;
    change.timeUs = timeUs;
    change.window = window;
    change.viewable = viewable;
    const std::string pid = property(window, m_pidAtom, XCB_ATOM_CARDINAL);
    // The property holds a 32-bit number in this machine's byte order, hence the copy. Without it,
    // change.pid keeps its default.
    if (pid.size() >= 4) {
        uint32_t value = 0;
        std::memcpy(&value, pid.data(), 4);
        change.pid = int(value);
    }
    // A tray icon is an XEmbed client that the tray has taken in: it carries _XEMBED_INFO, and it is an
    // override-redirect window (which the window manager never reparents into a frame) whose parent is
    // no longer the root. Qt puts _XEMBED_INFO on every window, popups included, but those are managed:
    // not override-redirect. (The tray's selection owner need not be the window that holds the icons.)
    change.inTray = isOverrideRedirect(window) && parent(window) != m_root
                    && !property(window, m_xembedAtom, XCB_GET_PROPERTY_TYPE_ANY).empty();
    const std::string types = property(window, m_typeAtom, XCB_ATOM_ATOM);
    // The property lists window types in order of preference, so the first is the one that counts.
    if (types.size() >= 4) {
        xcb_atom_t first = 0;
        std::memcpy(&first, types.data(), 4);
        change.type = atomName(first);
    }
    // WM_CLASS is two strings, each ended by a zero byte: "app\0App\0" becomes "app.App".
    std::string wmClass = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!wmClass.empty() && wmClass.back() == '\0')
        wmClass.pop_back();
    for (char &c : wmClass)
        if (c == '\0')
            c = '.';
    change.wmClass = wmClass;
    change.name = property(window, m_nameAtom, m_utf8Atom);
    if (change.name.empty())
        change.name = property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    // Has to come before the move below, since it copies the change.
    watchDrawing(change);
    m_changes.push_back(std::move(change));
}

// Keeps one damage object for each viewable window outside the tray, and drops it when the window
// hides or goes into the tray.
void XWatch::watchDrawing(const Change &change)
{
    const auto known = m_damaged.find(change.window);
    if (!change.viewable || change.inTray) {
        if (known != m_damaged.end()) {
            xcb_damage_destroy(m_connection, known->second.first);
            m_damaged.erase(known);
        }
        return;
    }
    if (!m_damageEvent || known != m_damaged.end())
        return;
    // Reported once the damage is no longer empty, and armed again by subtracting it.
    const xcb_damage_damage_t damage = xcb_generate_id(m_connection);
    xcb_damage_create(m_connection, damage, change.window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    // The stored copy is the pattern for later paint reports, which differ only in their time; the
    // name and class stay as they were when the window appeared.
    Change painted = change;
    painted.painted = true;
    m_damaged.emplace(change.window, std::make_pair(damage, std::move(painted)));
}

void XWatch::recheckPending(int64_t timeUs)
{
    for (auto &[window, state] : m_windows)
        if (state.mapped && !state.viewable)
            recheck(window, state, timeUs);
}

void XWatch::handle(xcb_generic_event_t *event, int64_t timeUs)
{
    // The server assigns the extension's event numbers at run time, so this cannot be a case of
    // the switch. The mask removes the bit that marks events sent by other clients.
    if (m_damageEvent && (event->response_type & 0x7f) == m_damageEvent + XCB_DAMAGE_NOTIFY) {
        const auto *e = reinterpret_cast<xcb_damage_notify_event_t *>(event);
        xcb_damage_subtract(m_connection, e->damage, XCB_NONE, XCB_NONE);
        const auto known = m_damaged.find(e->drawable);
        // A notice from a damage object that has since been destroyed may still arrive; comparing
        // the ids leaves it out.
        if (known != m_damaged.end() && known->second.first == e->damage) {
            Change painted = known->second.second;
            painted.timeUs = timeUs;
            m_changes.push_back(std::move(painted));
        }
        return;
    }
    switch (event->response_type & 0x7f) {
    case XCB_CREATE_NOTIFY: {
        const auto *e = reinterpret_cast<xcb_create_notify_event_t *>(event);
        if (e->parent == m_root)
            follow(e->window, timeUs);
        break;
    }
    case XCB_MAP_NOTIFY: {
        // A followed child of the root reports its map twice, once through the root's selection
        // and once through its own. The second finds nothing changed.
        const auto *e = reinterpret_cast<xcb_map_notify_event_t *>(event);
        const auto followed = m_windows.find(e->window);
        if (followed != m_windows.end())
            followed->second.mapped = true;
        // This map may have completed the ancestry of any mapped window.
        recheckPending(timeUs);
        break;
    }
    case XCB_REPARENT_NOTIFY:
        recheckPending(timeUs);
        break;
    case XCB_UNMAP_NOTIFY: {
        const auto *e = reinterpret_cast<xcb_unmap_notify_event_t *>(event);
        const auto followed = m_windows.find(e->window);
        if (followed != m_windows.end()) {
            // Cleared before the recheck, so that recheck() does not go on to watch the ancestors
            // of a window that is itself unmapped.
            followed->second.mapped = false;
            recheck(e->window, followed->second, timeUs);
        }
        // A frame that goes takes the viewability of what it holds along.
        for (auto &[window, state] : m_windows)
            if (state.viewable && window != e->window)
                recheck(window, state, timeUs);
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *e = reinterpret_cast<xcb_destroy_notify_event_t *>(event);
        m_ancestors.erase(e->window);
        const auto followed = m_windows.find(e->window);
        if (followed != m_windows.end()) {
            // The window can no longer be queried, so the change carries only the time and the id.
            // If it was already reported as not viewable, nothing is added.
            if (followed->second.viewable)
                m_changes.push_back({timeUs, e->window, false, 0, false, {}, {}, {}});
            m_windows.erase(followed);
            m_damaged.erase(e->window); // its damage went with it
        }
        break;
    }
    // Errors from requests without a reply, for instance on a window that has just gone, arrive as
    // events of type 0 and are dropped here.
    default:
        break;
    }
}

// Goes round until a poll finds nothing. Waiting for replies can bring further events into XCB's
// own queue, where the socket no longer shows as readable, so stopping after one batch could leave
// them lying there.
void XWatch::drain()
{
    // Everything that has arrived is read and stamped first, and handled after: the round trips of
    // handling one event must not delay the time taken for the next.
    for (;;) {
        std::vector<std::pair<xcb_generic_event_t *, int64_t>> batch;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            batch.emplace_back(event, nowUs());
        if (batch.empty())
            return;
        for (auto &[event, timeUs] : batch) {
            handle(event, timeUs);
            std::free(event);
        }
        // Event selections and damage requests have no reply to wait for and would otherwise stay
        // in the output buffer.
        xcb_flush(m_connection);
    }
}
