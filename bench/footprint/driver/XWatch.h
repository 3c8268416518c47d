#pragma once

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Microseconds of the monotonic clock: every time the benchmark takes is on this clock.
int64_t nowUs();

// Watches an X display for windows that become viewable (mapped, with every ancestor mapped) and for
// viewable windows that stop being so, and tells whose they are.
//
// Every window created as a child of the root is followed: the window manager reparents the windows of
// applications into its frames, and the system tray reparents its icons into itself, so a window's own
// MapNotify may come before the map of the frame or tray that makes it viewable. After each map or
// reparent the followed windows that are mapped but not yet viewable are asked again, and their
// ancestors are listened to so that their maps arrive as well. The time of a
// change is the arrival of the event that completed it, taken before any round trip.
//
// A viewable window other than a tray icon is also watched for drawing (the Damage extension): each
// time something is drawn into it once more (a popup that shows newer news in place, for one), a
// change marked `painted` says so.
class XWatch
{
public:
    struct Change
    {
        int64_t timeUs = 0;
        uint32_t window = 0;
        bool viewable = false; // false: stopped being viewable
        int pid = 0;           // _NET_WM_PID, 0 when the window has none
        bool inTray = false;   // an icon docked in the system tray
        std::string type;      // first atom of _NET_WM_WINDOW_TYPE, empty when unset
        std::string wmClass;   // "instance.class"
        std::string name;
        bool painted = false; // drawn into while viewable, not a change of viewability
    };

    explicit XWatch(const char *display);
    ~XWatch();
    XWatch(const XWatch &) = delete;
    XWatch &operator=(const XWatch &) = delete;

    bool isConnected() const { return m_connection && !xcb_connection_has_error(m_connection); }
    int fd() const { return xcb_get_file_descriptor(m_connection); }

    // Handles every event that has arrived, without blocking.
    void drain();
    // The window that owns the system tray selection of the default screen, 0 when no tray runs.
    uint32_t trayManager();

    const std::vector<Change> &changes() const { return m_changes; }

private:
    struct Followed
    {
        bool mapped = false;
        bool viewable = false;
    };

    void handle(xcb_generic_event_t *event, int64_t timeUs);
    void follow(uint32_t window, int64_t timeUs);
    void recheck(uint32_t window, Followed &state, int64_t timeUs);
    void recheckPending(int64_t timeUs);
    void watchDrawing(const Change &change);
    bool isViewable(uint32_t window);
    bool isOverrideRedirect(uint32_t window);
    uint32_t parent(uint32_t window);
    void watchAncestors(uint32_t window);
    std::string property(uint32_t window, xcb_atom_t property, xcb_atom_t type);
    xcb_atom_t atom(const char *name);
    std::string atomName(xcb_atom_t atom);

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    int m_screen = 0;
    xcb_atom_t m_pidAtom = 0;
    xcb_atom_t m_typeAtom = 0;
    xcb_atom_t m_nameAtom = 0;
    xcb_atom_t m_utf8Atom = 0;
    xcb_atom_t m_trayAtom = 0;
    xcb_atom_t m_xembedAtom = 0;
    std::map<uint32_t, Followed> m_windows;
    std::set<uint32_t> m_ancestors; // windows above followed ones that we listen to as well
    std::map<xcb_atom_t, std::string> m_atomNames;
    uint8_t m_damageEvent = 0; // the Damage extension's first event, 0 without it
    std::map<uint32_t, std::pair<xcb_damage_damage_t, Change>> m_damaged; // by window: its damage, its change
    std::vector<Change> m_changes;
};
