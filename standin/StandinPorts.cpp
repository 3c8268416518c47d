/*
 * Supplies the fixed and the system-chosen port sets and converts a set to and from JSON. The two
 * conversions share their key names, so what toJson() writes fromJson() reads back unchanged.
 */
#include "StandinPorts.h"

// The ports the program is built to reach by default: below the system's ephemeral range, so no
// connection of anything else on the machine can be holding one of them.
StandinPorts StandinPorts::defaults()
{
    // Development ports are the production ones plus 100, as in 27101 and 27201. The machine check
    // has a single port because it runs once for both environments.
    StandinPorts ports;
    ports.gateway = 27101;
    ports.gatewayDev = 27201;
    ports.documents = 27102;
    ports.documentsDev = 27202;
    ports.messaging = 27103;
    ports.messagingDev = 27203;
    ports.webapp = 27104;
    ports.webappDev = 27204;
    ports.machineCheck = 3334;
    return ports;
}

StandinPorts StandinPorts::ephemeral()
{
    // All members default to 0, so a value-initialized set is already the answer.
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
        // A key that is absent or not a number becomes 0. A key renamed in only one of the two
        // conversions would therefore be read as 0 without any error.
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
