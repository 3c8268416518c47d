#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

// The system services the program listens to on the system bus, as far as a test plays them on a
// PrivateBus: logind's word of a sleep or wake, NetworkManager's of its state. Only for the tests that
// link Qt D-Bus (Linux).
namespace SystemBusSignals {

// A connection of the test's own to the bus, owning the service's name when one is given: only the
// owner's signals are believed.
inline QDBusConnection join(const QString &address, const QString &connectionName, const QString &service = {})
{
    QDBusConnection connection = QDBusConnection::connectToBus(address, connectionName);
    if (connection.isConnected() && !service.isEmpty())
        connection.registerService(service);
    return connection;
}

inline bool send(QDBusConnection &from, const QString &path, const QString &interface, const QString &member,
                 const QVariant &argument)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
    signal << argument;
    return from.send(signal);
}

inline bool prepareForSleep(QDBusConnection &from, bool sleeping)
{
    return send(from, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                QStringLiteral("PrepareForSleep"), sleeping);
}

inline bool networkManagerState(QDBusConnection &from, uint state)
{
    return send(from, QStringLiteral("/org/freedesktop/NetworkManager"),
                QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("StateChanged"), state);
}

} // namespace SystemBusSignals
