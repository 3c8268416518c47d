#include "StandinPorts.h"

StandinPorts StandinPorts::defaults()
{
    StandinPorts ports;
    ports.gateway = 47101;
    ports.gatewayDev = 47201;
    ports.documents = 47102;
    ports.documentsDev = 47202;
    ports.messaging = 47103;
    ports.messagingDev = 47203;
    ports.webapp = 47104;
    ports.webappDev = 47204;
    ports.machineCheck = 3334;
    return ports;
}

StandinPorts StandinPorts::ephemeral()
{
    return StandinPorts{};
}

QJsonObject StandinPorts::toJson() const
{
    return QJsonObject{
        {QStringLiteral("gateway"), gateway},
        {QStringLiteral("gatewayDev"), gatewayDev},
        {QStringLiteral("documents"), documents},
        {QStringLiteral("documentsDev"), documentsDev},
        {QStringLiteral("messaging"), messaging},
        {QStringLiteral("messagingDev"), messagingDev},
        {QStringLiteral("webapp"), webapp},
        {QStringLiteral("webappDev"), webappDev},
        {QStringLiteral("machineCheck"), machineCheck},
    };
}

StandinPorts StandinPorts::fromJson(const QJsonObject &object)
{
    const auto port = [&object](const char *key) {
        return static_cast<quint16>(object.value(QLatin1String(key)).toInt());
    };
    StandinPorts ports;
    ports.gateway = port("gateway");
    ports.gatewayDev = port("gatewayDev");
    ports.documents = port("documents");
    ports.documentsDev = port("documentsDev");
    ports.messaging = port("messaging");
    ports.messagingDev = port("messagingDev");
    ports.webapp = port("webapp");
    ports.webappDev = port("webappDev");
    ports.machineCheck = port("machineCheck");
    return ports;
}
