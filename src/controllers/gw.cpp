#include "gw.h"

#include "AppError.h"
#include "Models/City.h"
#include "Models/entities.h"
#include "Models/uf.h"
#include "RestClient.h"
#include "Trim.h"

#include <QUrl>

namespace {

// A value from outside as one path segment: every character but the unreserved ones percent-encoded,
// so a "/", "?" or "#" in it cannot change where the request goes.
QString pathSegment(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

bool isSuccess(int status)
{
    return status == 200 || status == 201;
}

// The one procedure behind the three catalogue requests: GET the path, then one model per element of
// the array found at arrayPath. An error leaves nothing behind: the list under construction goes with it.
template<typename List, typename Fill>
std::unique_ptr<List> fetchCatalogue(const QString &path, QStringView arrayPath, Fill fill)
{
    auto list = std::make_unique<List>();
    const RestResponse response = RestClient::get(TGwController::GetURLGW() + path);
    if (!isSuccess(response.statusCode))
        throw AppError(TGwController::CommunicationFailure);
    if (!response.json)
        throw AppError(QStringLiteral("resposta inválida do servidor."));
    const JsonValue *items = response.json->findPath(arrayPath);
    if (!items || !items->isArray())
        return list;
    for (const JsonValue &item : items->elements())
        fill(*list->add(), item);
    return list;
}

} // namespace

QString TGwController::GetURLGW()
{
    return Environment::address(Environment::Service::Gateway);
}

QString TGwController::GetURLWS()
{
    return Environment::address(Environment::Service::Documents);
}

std::unique_ptr<TUFModelList> TGwController::getUFs()
{
    return fetchCatalogue<TUFModelList>(QStringLiteral("api/v1/ufs/94"), u"data.ufs",
                                        [](TUFModel &uf, const JsonValue &item) {
                                            uf.setDescricao(item.getString(u"DESCRICAO"));
                                            uf.setSigla(item.getString(u"ENT_UF"));
                                        });
}

std::unique_ptr<TCityList> TGwController::getCitys(const TUFModel &AUF)
{
    return fetchCatalogue<TCityList>(QStringLiteral("api/v1/citys/") + pathSegment(AUF.Sigla()) + QStringLiteral("/94"),
                                     u"data.citys", [](TCityModel &city, const JsonValue &item) {
                                         city.setDescricao(item.getString(u"DESCRICAO"));
                                         city.setId(item.getInt32(u"ID"));
                                     });
}

std::unique_ptr<TEntitieList> TGwController::getEntities(const TCityModel &ACity)
{
    return fetchCatalogue<TEntitieList>(QStringLiteral("api/v1/entities/") + QString::number(ACity.id())
                                            + QStringLiteral("/94"),
                                        u"data.entities", [](TEntitieModel &entity, const JsonValue &item) {
                                            entity.setCodigoEntidadeSAC(item.getInt32(u"ENT_CODIGO"));
                                            entity.setNome(item.getString(u"ENT_NOME"));
                                        });
}

std::unique_ptr<JsonValue> TGwController::getNotification(qint32 ACodEntidade, const QString &Alogin)
{
    const QString url = GetURLWS() + QStringLiteral("api/v1/notification");
    const QString body = QLatin1String("{\"login\": ") + toPlainJsonString(Alogin) + QLatin1String(", \"sac_id\": ")
                         + QString::number(ACodEntidade) + QLatin1Char('}');
    RestResponse response = RestClient::post(url, body.toUtf8());

    // Any other status is a refusal, whatever its body holds: the server's own text when it sent one.
    if (!isSuccess(response.statusCode)) {
        const JsonValue *message = response.json ? response.json->find(u"mensagem") : nullptr;
        if (message && message->isString() && !trimControl(message->text()).isEmpty())
            throw AppError(message->text());
        throw AppError(TGwController::CommunicationFailure);
    }
    if (!response.json)
        return nullptr;
    if (!response.json->isObject())
        throw ConversionError(QStringLiteral("resposta do servidor não é um objeto JSON."));
    return std::make_unique<JsonValue>(std::move(*response.json));
}
