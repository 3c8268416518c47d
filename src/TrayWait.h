#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Brevora shows itself through the notification area. On a desktop without one, wait a while (a panel
// may come up after the programs of the session start), then say once that it is missing rather than
// run unseen.
class TrayWait : public QObject
{
    Q_OBJECT

public:
    // Tests shorten the wait; the program waits 30 s, looking every second.
    struct Timings
    {
        int waitMs = 30000;
        int pollMs = 1000;
    };
    static Timings &timingsForTests();

    // The message shown when the wait ends without a notification area.
    static QString missingMessage();

    using Probe = std::function<bool()>;
    // The probe answers whether the desktop has a notification area now; tests pass their own.
    explicit TrayWait(QObject *parent = nullptr, Probe available = {});

    // Starts waiting; nothing happens when the notification area is already there.
    void start();
    bool isWaiting() const { return m_poll.isActive(); }

private:
    void poll();

    Probe m_available;
    QTimer m_poll;
    QElapsedTimer m_waited;
};
