/*
 * Resolves service addresses from one table and decides by a probe whether the production or the
 * development one applies. A lookup goes through address() and pick() to the probe, which checks
 * for the marker file before it posts the host name and volume serial to the check service. The
 * answer is not cached, so every lookup probes again, and two lookups can disagree if the file or
 * the reply changes in between.
 */
#include "Environment.h"

#include "BuildSettings.h"
#include "HostInfo.h"
#include "Json.h"
#include "RestClient.h"
#include "Trim.h"

#include <QFileInfo>

TEndpoints TEndpoints::builtIn()
{
    TEndpoints table;
    table.GatewayUrl = BuildSettings::gatewayUrl();
    table.GatewayUrlDev = BuildSettings::gatewayUrlDev();
    table.DocumentsUrl = BuildSettings::documentsUrl();
    table.DocumentsUrlDev = BuildSettings::documentsUrlDev();
    table.MessagingUrl = BuildSettings::messagingUrl();
    table.MessagingUrlDev = BuildSettings::messagingUrlDev();
    table.WebAppUrl = BuildSettings::webAppUrl();
    table.WebAppUrlDev = BuildSettings::webAppUrlDev();
    table.MachineCheckUrl = BuildSettings::machineCheckUrl();
    table.MarkerFile = BuildSettings::markerFile();
    return table;
}

// The table is filled from the build settings on the first call. endpoints() returns the same
// object, so a change made through this reference affects every later lookup.
TEndpoints &endpointsForTests()
{
    static TEndpoints table = TEndpoints::builtIn();
    return table;
}

const TEndpoints &endpoints()
{
    return endpointsForTests();
}

QString getHostName()
{
    return trimControl(HostInfo::computerName());
}

QString formatVolumeSerial(quint32 ASerial)
{
    // Pads with zeros on the left to eight base-16 digits, so 0x1a2b3c becomes "001A2B3C".
    return QStringLiteral("%1").arg(ASerial, 8, 16, QLatin1Char('0')).toUpper();
}

QString getVolumeSerial(const QString &ADrive)
{
    try {
        const std::optional<quint32> serial = HostInfo::volumeSerialNumber(ADrive);
        // A missing serial and a thrown error both end as an empty string, so the probe still
        // sends its request.
        return serial ? formatVolumeSerial(*serial) : QString();
    } catch (...) {
        return {};
    }
}

bool Environment::isDevelopmentMachine()
{
    try {
        // Only a file counts as the marker; a directory of that name does not. Asked afresh every time.
        if (!QFileInfo(endpoints().MarkerFile).isFile())
            return false;
        const QString body = QLatin1String("{\"hostname\":") + toWireJsonString(getHostName())
                             + QLatin1String(", \"volume\":") + toWireJsonString(getVolumeSerial(QStringLiteral("C")))
                             + QLatin1Char('}');
        const RestResponse response = RestClient::post(endpoints().MachineCheckUrl, body.toUtf8(),
                                                       {{"Content-Type", "application/json"}, {"Accept", "*/*"}});
        // Other success codes, 204 for instance, count as production too, as does an exception on
        // the way here.
        return response.statusCode == 200;
    } catch (...) {
        return false;
    }
}

QString Environment::pick(const QString &production, const QString &development)
{
    return isDevelopmentMachine() ? development : production;
}

QString Environment::address(Service service)
{
    const TEndpoints &table = endpoints();
    switch (service) {
    case Service::Gateway:
        return pick(table.GatewayUrl, table.GatewayUrlDev);
    case Service::Documents:
        return pick(table.DocumentsUrl, table.DocumentsUrlDev);
    case Service::Messaging:
        return pick(table.MessagingUrl, table.MessagingUrlDev);
    case Service::WebApp:
        return pick(table.WebAppUrl, table.WebAppUrlDev);
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return {};
}

bool isMaquinaLumora()
{
    return Environment::isDevelopmentMachine();
}
