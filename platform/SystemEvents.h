#pragma once

#include <QObject>

#include <functional>
#include <memory>

// What the system tells a program that keeps a connection open: that it has just woken from sleep,
// and whether any network is up. Where the system cannot tell (no power notices, no network
// backend), it never wakes and is always online, and the program behaves as it would without it.
class SystemEvents : public QObject
{
    Q_OBJECT

public:
    // The system's own; a test installs a factory of its own in its place.
    static std::unique_ptr<SystemEvents> create();
    using Factory = std::function<std::unique_ptr<SystemEvents>()>;
    static Factory &factoryForTests();

    ~SystemEvents() override;

    // False only while the system says that no network is up at all.
    virtual bool online() const { return true; }

signals:
    void resumed();
    void onlineChanged(bool online);

protected:
    SystemEvents() = default;
};
