#include "PrivateBus.h"
#include "SystemEvents.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QtTest>

// Wakes as logind tells of them, on a bus of the test's own standing in for the system bus: the test
// plays logind. Only logind's own signal counts.
class TestSystemEventsLogind : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateBus> bus;

    // A connection of its own to the test's bus, owning a name when one is given.
    static QDBusConnection peer(const QString &address, const QString &connectionName, const QString &service = {})
    {
        QDBusConnection connection = QDBusConnection::connectToBus(address, connectionName);
        if (connection.isConnected() && !service.isEmpty())
            connection.registerService(service);
        return connection;
    }

    static bool prepareForSleep(QDBusConnection &from, bool sleeping)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        return from.send(signal);
    }

private slots:
    void initTestCase()
    {
        bus = std::make_unique<PrivateBus>();
        QVERIFY2(bus->isRunning(), qPrintable(bus->errorString()));
        // Read when the program first asks for the system bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().toUtf8());
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("someone"));
        bus.reset();
    }

    void wakeIsToldOnceAndSleepNotAtAll()
    {
        QDBusConnection logind =
            peer(bus->address(), QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
        QVERIFY(logind.isConnected());
        const std::unique_ptr<SystemEvents> events = SystemEvents::create();
        QSignalSpy woke(events.get(), &SystemEvents::resumed);
        QVERIFY(events->online()); // no network backend on this bus: taken as online

        QVERIFY(prepareForSleep(logind, true));
        QTest::qWait(300);
        QCOMPARE(woke.size(), 0);
        QVERIFY(prepareForSleep(logind, false));
        QTRY_COMPARE(woke.size(), 1);
        QTest::qWait(300);
        QCOMPARE(woke.size(), 1);
    }

    // Anyone on the bus may send a signal of that name; only the owner of logind's name is believed.
    void anotherSenderIsNotBelieved()
    {
        QDBusConnection someone = peer(bus->address(), QStringLiteral("someone"));
        QVERIFY(someone.isConnected());
        const std::unique_ptr<SystemEvents> events = SystemEvents::create();
        QSignalSpy woke(events.get(), &SystemEvents::resumed);
        QVERIFY(prepareForSleep(someone, false));
        QTest::qWait(500);
        QCOMPARE(woke.size(), 0);

        // While logind's own is heard.
        QDBusConnection logind = QDBusConnection(QStringLiteral("logind"));
        QVERIFY(prepareForSleep(logind, false));
        QTRY_COMPARE(woke.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSystemEventsLogind)
#include "tst_systemevents_logind.moc"
