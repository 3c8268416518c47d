/*
 * Gives tests a private X display: starts Xvfb on a free number, optionally icewm on top, and
 * inspects or drives the result through command-line tools such as xdotool, xprop and xwininfo,
 * whose text output is parsed here. The programs under test join the display through
 * environment(), the same environment the tools get. RootWatch is separate: it keeps xev running
 * on the root window and replays its events into a record of where each top-level window has been.
 * The calls block while a tool runs, so timeouts bound most waits.
 */
#include "X11Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <optional>

namespace {

bool displayAnswers(const QString &display)
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral("xdpyinfo"), {});
    return probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

void stop(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    endProcess(*process);
    process.reset();
}

} // namespace

// Asks politely first, then forces, which can block for about 8 seconds in all. The QProcess
// object stays, so its exit code and remaining output can still be read afterwards.
void endProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

X11Session::X11Session(bool withWindowManager)
{
    // A display number nobody holds, well away from a developer's own.
    for (int number = 70 + int(QCoreApplication::applicationPid() % 200); number < 400; ++number) {
        // The search starts at a number derived from the process id, so that tests running side by
        // side seldom compete: process 1234 starts at 70 + 34 = 104. Either the lock file or the
        // socket marks a number as taken.
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
            || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            continue;
        m_display = QStringLiteral(":%1").arg(number);
        m_xvfb = std::make_unique<QProcess>();
        m_xvfb->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_xvfb->start(QStringLiteral("Xvfb"),
                      {m_display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        // If the Xvfb command itself cannot be launched, another number would not help, so the
        // search ends here with m_ready still false.
        if (!m_xvfb->waitForStarted(5000)) {
            qWarning("Xvfb did not start: %s", qPrintable(m_xvfb->errorString()));
            return;
        }
        // A loaded machine can take a while to bring up a server.
        QElapsedTimer clock;
        clock.start();
        bool answers = false;
        // The assignment inside the condition keeps the last answer for the check below. If Xvfb
        // exits, for example because the number was taken meanwhile, the loop ends without using
        // up the 30 seconds.
        while (clock.elapsed() < 30000 && m_xvfb->state() == QProcess::Running
               && !(answers = displayAnswers(m_display)))
            m_xvfb->waitForFinished(100);
        if (answers)
            break;
        stop(m_xvfb); // lost a race for that number, or never answered: try the next one
    }
    // stop() resets the pointer after each failed number, so null here means that the whole range
    // was tried or skipped.
    if (!m_xvfb) {
        qWarning("no display number was free for Xvfb");
        return;
    }

    if (!withWindowManager) {
        m_ready = true;
        return;
    }
    // Each attempt first ends the previous window manager, so two of them do not compete for the
    // display.
    for (int attempt = 0; attempt < 3 && !m_ready; ++attempt)
        m_ready = startWindowManager();
}

bool X11Session::startWindowManager()
{
    stop(m_wm);
    m_wm = std::make_unique<QProcess>();
    m_wm->setProcessEnvironment(environment());
    m_wm->setStandardOutputFile(QProcess::nullDevice());
    m_wm->setStandardErrorFile(QProcess::nullDevice());
    m_wm->start(QStringLiteral("icewm"), {});
    if (!m_wm->waitForStarted(5000)) {
        qWarning("icewm did not start: %s", qPrintable(m_wm->errorString()));
        return false;
    }
    // icewm is ready once its taskbar has claimed its strip of the screen.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && m_wm->state() == QProcess::Running) {
        if (!taskbar().isEmpty())
            return true;
        m_wm->waitForFinished(100);
    }
    qWarning("icewm did not come up on %s", qPrintable(m_display));
    return false;
}

X11Session::~X11Session()
{
    // The window manager is a client of the display, so it goes before the server does.
    stop(m_wm);
    stop(m_xvfb);
}

QProcessEnvironment X11Session::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    // A platform forced on the test process, such as offscreen, would otherwise be inherited and
    // keep the program's windows off this display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")); // the tray must be the window manager's
    return env;
}

// Returns only standard output, and an empty string when the tool cannot start or runs out of
// time. The exit code is not looked at, so callers treat empty or unmatched text as nothing found.
QString X11Session::run(const QString &program, const QStringList &arguments, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QList<X11Session::Window> X11Session::visibleWindows(const QString &namePattern) const
{
    QList<Window> found;
    const QStringList ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--name"), namePattern})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A reply with "Position: -5,40" and "Geometry: 640x480" becomes QRect(-5, 40, 640, 480); the
    // position may be negative, the size may not.
    static const QRegularExpression position(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    static const QRegularExpression size(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
    for (const QString &id : ids) {
        Window window;
        window.id = id.trimmed();
        window.name = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window.id}).trimmed();
        const QString geometry = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window.id});
        const auto p = position.match(geometry);
        const auto s = size.match(geometry);
        // A window can close between the search and this query. It is still listed, but with a
        // null geometry.
        if (p.hasMatch() && s.hasMatch())
            window.geometry =
                QRect(p.captured(1).toInt(), p.captured(2).toInt(), s.captured(1).toInt(), s.captured(2).toInt());
        found.append(window);
    }
    return found;
}

std::optional<X11Session::Window> X11Session::waitForWindow(const QString &namePattern, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    // Searches at least once, even with a timeout of 0. The clock is checked only after a search
    // and a pause, so the call can run past the timeout.
    do {
        const QList<Window> windows = visibleWindows(namePattern);
        if (!windows.isEmpty())
            return windows.first();
        QThread::msleep(100);
    } while (clock.elapsed() < timeoutMs);
    return std::nullopt;
}

QList<X11Session::Window> X11Session::trayIcons() const
{
    // The docked icons are the children of icewm's "SystemTray" window.
    QList<Window> icons;
    const QString tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    const QStringList lines = tree.split(QLatin1Char('\n'));
    // Groups are the indentation, id, name, width, height and the absolute x and y, taken from the
    // last pair and not from the parent-relative one. A line ending in "24x24+2+0  +1850+1056"
    // gives QRect(1850, 1056, 24, 24). The name group keeps its quotes, which the comparison with
    // SystemTray relies on.
    static const QRegularExpression entry(
        QStringLiteral("^(\\s*)(0x[0-9a-f]+) (\"[^\"]*\"|\\(has no "
                       "name\\)).*?(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    // Only the tray's own children: each docked icon is one of them, whatever windows it holds.
    int trayIndent = -1;
    int iconIndent = -1;
    for (const QString &line : lines) {
        const auto m = entry.match(line);
        if (!m.hasMatch())
            continue;
        const int indent = int(m.captured(1).size());
        // Indentation shows the nesting, so a line no deeper than the tray's means that its
        // subtree has ended.
        if (trayIndent >= 0 && indent <= trayIndent)
            trayIndent = -1;
        if (m.captured(3) == QLatin1String("\"SystemTray\"")) {
            trayIndent = indent;
            iconIndent = -1;
            continue;
        }
        // The first line below the tray sets the depth of its direct children. With the tray at 8
        // and that line at 11, entries at 11 are icons and those at 14 are windows inside them.
        if (trayIndent >= 0 && indent > trayIndent && iconIndent < 0)
            iconIndent = indent;
        if (trayIndent >= 0 && indent == iconIndent) {
            Window icon;
            icon.id = m.captured(2);
            icon.name = m.captured(3);
            icon.geometry =
                QRect(m.captured(6).toInt(), m.captured(7).toInt(), m.captured(4).toInt(), m.captured(5).toInt());
            // Windows of a single pixel in either direction are left out, as they show no icon.
            if (icon.geometry.width() > 1 && icon.geometry.height() > 1)
                icons.append(icon);
        }
    }
    return icons;
}

QRect X11Session::taskbar() const
{
    // The screen less the work area the window manager announces.
    const QString text = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
    static const QRegularExpression numbers(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"));
    const auto m = numbers.match(text);
    if (!m.hasMatch())
        return QRect();
    const QRect work(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    // Must match the screen size given to Xvfb. A work area of "0, 0, 1920, 1055" ends at row 1054
    // and the screen at 1079, so the bar is QRect(0, 1055, 1920, 25). Only a strip at the bottom
    // is recognized; otherwise the result is null, which startWindowManager() reads as not ready
    // yet.
    const QRect screen(0, 0, 1920, 1080);
    if (work.bottom() < screen.bottom())
        return QRect(0, work.bottom() + 1, screen.width(), screen.bottom() - work.bottom());
    return QRect();
}

bool X11Session::screenshot(const QString &path) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return process.waitForFinished(20000) && process.exitCode() == 0;
}

bool X11Session::screenshot(const QString &path, const QRect &area) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    // An area at (10, 20) of 300 by 200 becomes "300x200+10+20".
    const QString crop = QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y());
    process.start(QStringLiteral("import"),
                  {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"), crop, path});
    return process.waitForFinished(20000) && process.exitCode() == 0;
}

void X11Session::click(const QPoint &point) const
{
    // One xdotool call does both steps in order, so the pointer is in place before button 1 is
    // pressed. The return does not mean that the program has handled the click.
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                                    QStringLiteral("click"), QStringLiteral("1")});
}

QStringList X11Session::windowStates(const QString &id) const
{
    const QString text = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE")});
    QStringList states;
    // A window without the property gives a reply with no equals sign, so the section is empty and
    // so is the list.
    for (const QString &atom : text.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        states.append(atom.trimmed());
    return states;
}

RootWatch::RootWatch(const X11Session &session) : m_xev(std::make_unique<QProcess>())
{
    m_xev->setProcessEnvironment(session.environment());
    m_xev->setStandardErrorFile(QProcess::nullDevice());
    // Line-buffered, so that every event arrives as it happens.
    m_xev->start(QStringLiteral("stdbuf"), {QStringLiteral("-oL"), QStringLiteral("xev"), QStringLiteral("-root"),
                                            QStringLiteral("-event"), QStringLiteral("substructure")});
    m_xev->waitForStarted(5000);
    // xev prints nothing until it has selected the events; a short wait covers its start.
    QThread::msleep(300);
}

RootWatch::~RootWatch()
{
    endProcess(*m_xev);
}

bool RootWatch::isRunning() const
{
    return m_xev->state() == QProcess::Running;
}

void RootWatch::read()
{
    // Whatever xev has printed until it has been quiet for a moment.
    while (m_xev->waitForReadyRead(100))
        m_pending += m_xev->readAllStandardOutput();
    m_pending += m_xev->readAllStandardOutput();
    // The newest event ends in a single newline until another follows it. Adding one completes its
    // block, so that it is handled now and not only after the next event.
    if (m_pending.endsWith('\n'))
        m_pending += '\n';
    static const QRegularExpression window(QStringLiteral("\\bwindow (0x[0-9a-f]+)"));
    static const QRegularExpression place(
        QStringLiteral("window (0x[0-9a-f]+), \\((-?\\d+),(-?\\d+)\\), width (\\d+), height (\\d+)"));
    // xev puts an empty line between events.
    for (int end; (end = int(m_pending.indexOf("\n\n"))) >= 0;) {
        const QString block = QString::fromLatin1(m_pending.left(end)).trimmed();
        m_pending.remove(0, end + 2);

        // The second "window" of a block is the window the event is about (the first is the root).
        QRegularExpressionMatchIterator ids = window.globalMatch(block);
        if (ids.hasNext())
            ids.next();
        const QString id = ids.hasNext() ? ids.next().captured(1) : QString();
        if (id.isEmpty())
            continue;
        Top &top = m_tops[id];
        if (block.startsWith(QLatin1String("ConfigureNotify")) || block.startsWith(QLatin1String("CreateNotify"))) {
            // The pattern needs coordinates right after the id, so it skips the root's id on the
            // first line and matches the window that was created or configured.
            const auto m = place.match(block);
            if (!m.hasMatch())
                continue;
            top.geometry =
                QRect(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt());
            // Consecutive repeats are dropped, so a configure event that changes nothing adds no
            // place. Moves made while unmapped update the geometry only.
            if (top.mapped && top.places.value(top.places.size() - 1) != top.geometry)
                top.places.append(top.geometry);
        } else if (block.startsWith(QLatin1String("MapNotify"))) {
            top.mapped = true;
            // Each mapping starts a new history with the last known geometry. A window created at
            // (0, 0) and moved to (100, 50) before it is shown starts at (100, 50).
            top.places = {top.geometry};
        } else if (block.startsWith(QLatin1String("UnmapNotify"))) {
            top.mapped = false;
        }
    }
}

QList<QRect> RootWatch::placesSinceMapped(const QRect &outer)
{
    // Takes in pending events first, so the match is against the latest geometry. The rectangle
    // must be equal exactly and belong to a mapped child of the root, which under a window manager
    // is the frame and not the program's own window inside it.
    read();
    for (auto it = m_tops.cbegin(); it != m_tops.cend(); ++it) {
        if (it->mapped && it->geometry == outer)
            return it->places;
    }
    return {};
}
