#include "SystemEvents.h"

#include "SystemEventsBackend.h"

#include <QNetworkInformation>

namespace {

// Qt's network information says "disconnected" only when no network is up; a local or a site
// network may still reach the servers.
bool reachable(QNetworkInformation::Reachability reachability)
{
    return reachability != QNetworkInformation::Reachability::Disconnected;
}

class LiveSystemEvents : public SystemEvents
{
public:
    LiveSystemEvents()
    {
        m_resume = SystemEventsBackend::watchResume([this] { emit resumed(); });
        if (QNetworkInformation::loadBackendByName(SystemEventsBackend::networkBackend())) {
            QNetworkInformation *const network = QNetworkInformation::instance();
            m_online = reachable(network->reachability());
            connect(network, &QNetworkInformation::reachabilityChanged, this,
                    [this](QNetworkInformation::Reachability reachability) {
                        const bool now = reachable(reachability);
                        if (now == m_online)
                            return;
                        m_online = now;
                        emit onlineChanged(now);
                    });
        }
    }

    bool online() const override { return m_online; }

private:
    std::unique_ptr<QObject> m_resume;
    bool m_online = true;
};

} // namespace

SystemEvents::~SystemEvents() = default;

SystemEvents::Factory &SystemEvents::factoryForTests()
{
    static Factory factory;
    return factory;
}

std::unique_ptr<SystemEvents> SystemEvents::create()
{
    if (const Factory &factory = factoryForTests())
        return factory();
    return std::make_unique<LiveSystemEvents>();
}
