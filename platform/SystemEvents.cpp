/*
 * Turns the backend's wake and network callbacks into Qt signals, unless a test's factory supplies
 * the object instead.
 */
#include "SystemEvents.h"

#include "SystemEventsBackend.h"

namespace {

class LiveSystemEvents : public SystemEvents
{
public:
    LiveSystemEvents()
    {
        m_resume = SystemEventsBackend::watchResume([this] { emit resumed(); });
        m_network = SystemEventsBackend::watchNetwork([this](bool online) {
            // Since m_online starts true, a first report of true emits nothing, while a first
            // false does.
            if (online == m_online)
                return;
            m_online = online;
            emit onlineChanged(online);
        });
    }

    bool online() const override { return m_online; }

private:
    // Owning the watches ends their callbacks, which capture this, along with the object.
    std::unique_ptr<QObject> m_resume;
    std::unique_ptr<QObject> m_network;
    bool m_online = true; // until the system says otherwise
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
    // An empty std::function tests false, so the live implementation is used until a factory is
    // assigned.
    if (const Factory &factory = factoryForTests())
        return factory();
    return std::make_unique<LiveSystemEvents>();
}
