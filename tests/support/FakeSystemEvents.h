#pragma once

#include "SystemEvents.h"

#include <memory>

// A system that sleeps, wakes and loses its network when the test says so. The program's tests get
// one in place of the real system, so that what this machine's network does never reaches them.
class FakeSystemEvents : public SystemEvents
{
public:
    bool online() const override { return m_online; }
    void setOnline(bool online)
    {
        if (online == m_online)
            return;
        m_online = online;
        emit onlineChanged(online);
    }
    void wake() { emit resumed(); }

    static std::unique_ptr<SystemEvents> make() { return std::make_unique<FakeSystemEvents>(); }

private:
    bool m_online = true;
};
