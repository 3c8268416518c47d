#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A D-Bus daemon of the test's own on a socket in a temporary folder, where anybody may own any name:
// a test plays a system service (logind, say) on it, and the program under test takes it for the
// system bus through DBUS_SYSTEM_BUS_ADDRESS.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();

    bool isRunning() const { return !m_address.isEmpty(); }
    QString errorString() const { return m_error; }
    QString address() const { return m_address; } // unix:path=...

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
    QString m_error;
};
