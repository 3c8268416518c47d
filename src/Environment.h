#pragma once

#include <QString>

// The one unit that knows the program runs in one of two environments, production and development, and
// which of them this machine belongs to. Everything else asks it for an address and never learns
// which environment answered.

// The remote addresses of every service, production and development.
struct TEndpoints
{
    QString GatewayUrl, GatewayUrlDev;     // REST bases, ending with "/"
    QString DocumentsUrl, DocumentsUrlDev; // REST bases, ending with "/"
    QString MessagingUrl, MessagingUrlDev; // WebSocket, no path
    QString WebAppUrl, WebAppUrlDev;       // opened in the browser as they stand
    QString MachineCheckUrl;               // the probe's service
    QString MarkerFile;                    // the development-machine marker

    static TEndpoints builtIn(); // the build settings
};

// The process-wide table every address lookup reads; the program never changes it.
const TEndpoints &endpoints();
// The same table, for tests that swap it.
TEndpoints &endpointsForTests();

namespace Environment {

enum class Service { Gateway, Documents, Messaging, WebApp };

// The development-machine probe: true only when the marker file exists and the machine-check service
// answers 200. Asked anew on every call; never raises.
bool isDevelopmentMachine();

// `development` on a development machine, `production` everywhere else: the one place the choice is made.
QString pick(const QString &production, const QString &development);

// The address of `service` in this machine's environment.
QString address(Service service);

} // namespace Environment

// The probe under its historical name.
bool isMaquinaLumora();

// What the probe tells the machine-check service about this machine.
QString getHostName();
QString getVolumeSerial(const QString &ADrive);
QString formatVolumeSerial(quint32 ASerial); // eight upper-case hexadecimal digits
