#pragma once

#include "Json.h"

#include <QString>

#include <memory>

class TUFModel;
class TCityModel;
class TUFModelList;
class TCityList;
class TEntitieList;

// The remote addresses of every role, production and development.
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

// The process-wide table every address lookup reads. The program never changes it; tests swap it.
TEndpoints &endpoints();

// The development-machine probe: true only when the marker file exists and the machine-check service
// answers 200. Asked anew on every call; never raises.
bool isMaquinaLumora();
QString getHostName();
QString getVolumeSerial(const QString &ADrive);
QString formatVolumeSerial(quint32 ASerial); // eight upper-case hexadecimal digits

// The gateway client. Never instantiated; nothing is kept between calls.
class TGwController
{
public:
    TGwController() = delete;

    static QString GetURLGW();
    static QString GetURLWS();

    static std::unique_ptr<TUFModelList> getUFs();
    static std::unique_ptr<TCityList> getCitys(const TUFModel &AUF);
    static std::unique_ptr<TEntitieList> getEntities(const TCityModel &ACity);

    // The notification summary: an object, or null when a successful answer is not JSON.
    static std::unique_ptr<JsonValue> getNotification(qint32 ACodEntidade, const QString &Alogin);
};
