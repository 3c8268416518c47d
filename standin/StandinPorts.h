#pragma once

#include <QJsonObject>
#include <QtGlobal>

// The TCP ports of every stand-in service. Zero asks the system for a free port.
struct StandinPorts
{
    quint16 gateway = 0;
    quint16 gatewayDev = 0;
    quint16 documents = 0;
    quint16 documentsDev = 0;
    quint16 messaging = 0;
    quint16 messagingDev = 0;
    quint16 webapp = 0;
    quint16 webappDev = 0;
    quint16 machineCheck = 0;

    // The ports the program is built to talk to by default.
    static StandinPorts defaults();
    // Every service on a port the system picks (for tests and parallel runs).
    static StandinPorts ephemeral();

    // {"gateway":..,"gatewayDev":..,...} as written by --ports-file.
    QJsonObject toJson() const;
    static StandinPorts fromJson(const QJsonObject &object);

    friend bool operator==(const StandinPorts &, const StandinPorts &) = default;
};
