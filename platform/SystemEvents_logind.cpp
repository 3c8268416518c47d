#include "SystemEventsBackend.h"

#include <QDBusConnection>

namespace {

// logind announces a sleep with PrepareForSleep(true) and the wake with PrepareForSleep(false) on the
// system bus. Only the bus owner of logind's name is listened to: anybody else on the bus may send a
// signal of that name.
class LogindResume : public QObject
{
    Q_OBJECT

public:
    explicit LogindResume(std::function<void()> onResume) : m_onResume(std::move(onResume)) {}

    bool listen()
    {
        return QDBusConnection::systemBus().connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
            SLOT(prepareForSleep(bool)));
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

} // namespace

std::unique_ptr<QObject> SystemEventsBackend::watchResume(std::function<void()> onResume)
{
    auto watch = std::make_unique<LogindResume>(std::move(onResume));
    if (!watch->listen())
        return nullptr; // no system bus: nothing tells of wakes here
    return watch;
}

QString SystemEventsBackend::networkBackend()
{
    return QStringLiteral("networkmanager");
}

#include "SystemEvents_logind.moc"
