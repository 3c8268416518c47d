#include "SystemEvents.h"

#include <QSignalSpy>
#include <QtTest>

#include <windows.h>

// Wakes as Windows tells of them: WM_POWERBROADCAST, sent to every top-level window.
class TestSystemEventsWin : public QObject
{
    Q_OBJECT

    static void broadcast(WPARAM event)
    {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_POWERBROADCAST, event, 0, SMTO_ABORTIFHUNG, 2000, &result);
    }

private slots:
    void wakeIsToldOnceAndSleepNotAtAll()
    {
        const std::unique_ptr<SystemEvents> events = SystemEvents::create();
        QSignalSpy woke(events.get(), &SystemEvents::resumed);
        broadcast(PBT_APMSUSPEND);
        QTest::qWait(300);
        QCOMPARE(woke.size(), 0);
        broadcast(PBT_APMRESUMEAUTOMATIC);
        QTRY_COMPARE(woke.size(), 1);
        QTest::qWait(300);
        QCOMPARE(woke.size(), 1);
    }

    // Each watcher is told, and one that went hears nothing (its window is gone with it).
    void everyWatcherIsToldWhileItLives()
    {
        auto first = SystemEvents::create();
        const std::unique_ptr<SystemEvents> second = SystemEvents::create();
        QSignalSpy wokeSecond(second.get(), &SystemEvents::resumed);
        first.reset();
        broadcast(PBT_APMRESUMEAUTOMATIC);
        QTRY_COMPARE(wokeSecond.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSystemEventsWin)
#include "tst_systemevents_win.moc"
