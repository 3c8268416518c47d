#pragma once

#include "Environment.h"
#include "Json.h"

#include <QString>

#include <memory>

class TUFModel;
class TCityModel;
class TUFModelList;
class TCityList;
class TEntitieList;

// The gateway client. Never instantiated; nothing is kept between calls.
class TGwController
{
public:
    TGwController() = delete;

    // The text of a failed exchange with the servers.
    static inline const QString CommunicationFailure = QStringLiteral("falha de comunicação.");

    static QString GetURLGW();
    static QString GetURLWS();

    static std::unique_ptr<TUFModelList> getUFs();
    static std::unique_ptr<TCityList> getCitys(const TUFModel &AUF);
    static std::unique_ptr<TEntitieList> getEntities(const TCityModel &ACity);

    // The notification summary: an object, or null when a successful answer is not JSON.
    static std::unique_ptr<JsonValue> getNotification(qint32 ACodEntidade, const QString &Alogin);
};
