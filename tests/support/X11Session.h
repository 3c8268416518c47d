#pragma once

#include "TestSeams.h"

#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// A private X display for end-to-end tests: Xvfb with the icewm window manager (a real taskbar and
// a system tray), and the xdotool / ImageMagick calls the tests use to look at it.
class X11Session
{
public:
    struct Window
    {
        QString id;
        QString name;
        QRect geometry; // the client area, in screen coordinates
    };

    // Without the window manager the display has no taskbar and no notification area, until
    // startWindowManager() brings them.
    explicit X11Session(bool withWindowManager = true);
    ~X11Session();

    bool isReady() const { return m_ready; }
    const QString &display() const { return m_display; }
    // An environment for programs shown on this display (no offscreen platform).
    QProcessEnvironment environment() const;

    // Runs a command on this display and answers what it printed (empty on failure or time-out).
    QString run(const QString &program, const QStringList &arguments, int timeoutMs = 10000) const;

    // Visible windows whose name matches the regular expression.
    QList<Window> visibleWindows(const QString &namePattern) const;
    // Waits until a visible window's name matches (or the time-out passes).
    std::optional<Window> waitForWindow(const QString &namePattern, int timeoutMs) const;
    // The tray icons docked in the taskbar's system tray.
    QList<Window> trayIcons() const;
    // The panel strip (taskbar) the window manager keeps at the screen's bottom edge.
    QRect taskbar() const;

    bool screenshot(const QString &path) const;
    bool screenshot(const QString &path, const QRect &area) const;

    // Clicks with the left button at a point of the screen.
    void click(const QPoint &point) const;

    // The _NET_WM_STATE atoms of a window ("_NET_WM_STATE_SKIP_TASKBAR", ...).
    QStringList windowStates(const QString &id) const;

    bool startWindowManager();

private:
    QString m_display;
    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_wm;
    bool m_ready = false;
};

// Watches the top-level windows of a session's screen (the window manager's frames among them) as
// they are mapped and moved, through xev.
class RootWatch
{
public:
    explicit RootWatch(const X11Session &session);
    ~RootWatch();
    bool isRunning() const;

    // Every place the top-level window that now stands at `outer` (its frame, in screen coordinates)
    // took while it was on screen, from its latest mapping on: one entry when it never moved.
    QList<QRect> placesSinceMapped(const QRect &outer);

private:
    struct Top
    {
        QRect geometry;
        bool mapped = false;
        QList<QRect> places; // since the latest mapping
    };
    void read();

    std::unique_ptr<QProcess> m_xev;
    QByteArray m_pending;
    QHash<QString, Top> m_tops;
};

// Asks a child process to end, and kills it when it does not within a few seconds.
void endProcess(QProcess &process);
