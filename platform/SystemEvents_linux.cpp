#include "SystemEventsBackend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

// Both come from system services on the system bus. A signal is believed only from the bus owner of
// the service's own name: anybody else on the bus may send a signal of that name.

namespace {

const QString Logind = QStringLiteral("org.freedesktop.login1");
const QString NetworkManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString NetworkManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");

// logind announces a sleep with PrepareForSleep(true) and the wake with PrepareForSleep(false).
class LogindResume : public QObject
{
    Q_OBJECT

public:
    explicit LogindResume(std::function<void()> onResume) : m_onResume(std::move(onResume)) {}

    bool listen()
    {
        return QDBusConnection::systemBus().connect(
            Logind, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    }

public slots:
    void prepareForSleep(bool sleeping)
    {
        if (!sleeping)
            m_onResume();
    }

private:
    std::function<void()> m_onResume;
};

// NetworkManager's state: asleep, disconnected, disconnecting or connecting mean no network yet; a local
// or site connection may reach the servers. Its own answer to "State" comes first, StateChanged after.
class NetworkManagerState : public QObject
{
    Q_OBJECT

public:
    explicit NetworkManagerState(std::function<void(bool)> onChange) : m_onChange(std::move(onChange)) {}

    bool listen()
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.connect(NetworkManager, NetworkManagerPath, NetworkManager, QStringLiteral("StateChanged"), this,
                         SLOT(stateChanged(uint))))
            return false;
        QDBusMessage get =
            QDBusMessage::createMethodCall(NetworkManager, NetworkManagerPath,
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << NetworkManager << QStringLiteral("State");
        auto *answer = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
        connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
            const QDBusPendingReply<QDBusVariant> reply = *call;
            if (reply.isValid() && !m_told) // a StateChanged that came first is newer
                stateChanged(reply.value().variant().toUInt());
            call->deleteLater();
        });
        return true;
    }

    static bool online(uint state) { return state == 0 || state >= 50; } // 0: NetworkManager cannot tell

public slots:
    void stateChanged(uint state)
    {
        m_told = true;
        m_onChange(online(state));
    }

private:
    std::function<void(bool)> m_onChange;
    bool m_told = false;
};

} // namespace

std::unique_ptr<QObject> SystemEventsBackend::watchResume(std::function<void()> onResume)
{
    auto watch = std::make_unique<LogindResume>(std::move(onResume));
    if (!watch->listen())
        return nullptr; // no system bus: nothing tells of wakes here
    return watch;
}

// Straight from NetworkManager rather than through Qt's network information, whose loader maps every
// backend plug-in it finds (the GLib one brings GIO along, a megabyte more for a program that idles).
std::unique_ptr<QObject> SystemEventsBackend::watchNetwork(std::function<void(bool)> onChange)
{
    auto watch = std::make_unique<NetworkManagerState>(std::move(onChange));
    if (!watch->listen())
        return nullptr;
    return watch;
}

#include "SystemEvents_linux.moc"
