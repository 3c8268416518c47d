#include "PrivateBus.h"
#include "SystemBusSignals.h"
#include "SystemEvents.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QtTest>

// What logind and NetworkManager tell, on a bus of the test's own standing in for the system bus: the
// test plays both services. Only a service's own signals count.
class TestSystemEventsLinux : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateBus> bus;

    // NetworkManager's object as far as the program asks it: its "State".
    class FakeNetworkManager : public QDBusVirtualObject
    {
    public:
        explicit FakeNetworkManager(uint state) : m_state(state) {}
        QString introspect(const QString &) const override { return QString(); }
        bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
        {
            if (message.member() != QLatin1String("Get"))
                return false;
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(m_state))));
            return true;
        }

    private:
        uint m_state;
    };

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
        QDBusConnection::disconnectFromBus(QStringLiteral("networkmanager"));
        bus.reset();
    }

    void wakeIsToldOnceAndSleepNotAtAll()
    {
        QDBusConnection logind =
            SystemBusSignals::join(bus->address(), QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
        QVERIFY(logind.isConnected());
        const std::unique_ptr<SystemEvents> events = SystemEvents::create();
        QSignalSpy woke(events.get(), &SystemEvents::resumed);
        QVERIFY(events->online()); // nobody plays NetworkManager yet: taken as online

        QVERIFY(SystemBusSignals::prepareForSleep(logind, true));
        QTest::qWait(300);
        QCOMPARE(woke.size(), 0);
        QVERIFY(SystemBusSignals::prepareForSleep(logind, false));
        QTRY_COMPARE(woke.size(), 1);
        QTest::qWait(300);
        QCOMPARE(woke.size(), 1);
    }

    // Anyone on the bus may send a signal of that name; only the owner of logind's name is believed.
    void networkFollowsNetworkManager();

    void anotherSenderIsNotBelieved()
    {
        QDBusConnection someone = SystemBusSignals::join(bus->address(), QStringLiteral("someone"));
        QVERIFY(someone.isConnected());
        const std::unique_ptr<SystemEvents> events = SystemEvents::create();
        QSignalSpy woke(events.get(), &SystemEvents::resumed);
        QVERIFY(SystemBusSignals::prepareForSleep(someone, false));
        QTest::qWait(500);
        QCOMPARE(woke.size(), 0);

        // While logind's own is heard.
        QDBusConnection logind = QDBusConnection(QStringLiteral("logind"));
        QVERIFY(SystemBusSignals::prepareForSleep(logind, false));
        QTRY_COMPARE(woke.size(), 1);
    }
};

// NetworkManager's state when the program starts, then as it changes: asleep, disconnected,
// disconnecting and connecting are no network; a local, site or global connection is one.
void TestSystemEventsLinux::networkFollowsNetworkManager()
{
    QDBusConnection manager = SystemBusSignals::join(bus->address(), QStringLiteral("networkmanager"),
                                                     QStringLiteral("org.freedesktop.NetworkManager"));
    QVERIFY(manager.isConnected());
    FakeNetworkManager object(20); // disconnected
    QVERIFY(manager.registerVirtualObject(QStringLiteral("/org/freedesktop/NetworkManager"), &object));
    const std::unique_ptr<SystemEvents> events = SystemEvents::create();
    QSignalSpy changes(events.get(), &SystemEvents::onlineChanged);
    QTRY_VERIFY(!events->online());

    const std::pair<uint, bool> states[] = {{40, false}, {50, true}, {70, true}, {10, false}, {60, true}};
    for (const auto &[state, online] : states) {
        QVERIFY(SystemBusSignals::networkManagerState(manager, state));
        QTRY_COMPARE(events->online(), online);
    }
    QCOMPARE(changes.size(), 4); // off at the start, then on, off, on: only when it changed

    // Another sender's word does not count.
    QDBusConnection someone = SystemBusSignals::join(bus->address(), QStringLiteral("someone"));
    QVERIFY(SystemBusSignals::networkManagerState(someone, 20));
    QTest::qWait(300);
    QVERIFY(events->online());
    manager.unregisterObject(QStringLiteral("/org/freedesktop/NetworkManager"));
}

QTEST_GUILESS_MAIN(TestSystemEventsLinux)
#include "tst_systemevents_linux.moc"
