#include "gw.h"

#include "AppError.h"
#include "BuildSettings.h"
#include "HostInfo.h"
#include "Models/City.h"
#include "Models/entities.h"
#include "Models/uf.h"
#include "RestClient.h"
#include "Trim.h"

#include <QFileInfo>
#include <QUrl>

namespace {

const QString CommunicationFailure = QStringLiteral("falha de comunicação.");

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
        throw AppError(CommunicationFailure);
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

TEndpoints TEndpoints::builtIn()
{
    TEndpoints table;
    table.GatewayUrl = QStringLiteral(BREVORA_GATEWAY_URL);
    table.GatewayUrlDev = QStringLiteral(BREVORA_GATEWAY_URL_DEV);
    table.DocumentsUrl = QStringLiteral(BREVORA_DOCUMENTS_URL);
    table.DocumentsUrlDev = QStringLiteral(BREVORA_DOCUMENTS_URL_DEV);
    table.MessagingUrl = QStringLiteral(BREVORA_MESSAGING_URL);
    table.MessagingUrlDev = QStringLiteral(BREVORA_MESSAGING_URL_DEV);
    table.WebAppUrl = QStringLiteral(BREVORA_WEBAPP_URL);
    table.WebAppUrlDev = QStringLiteral(BREVORA_WEBAPP_URL_DEV);
    table.MachineCheckUrl = QStringLiteral(BREVORA_MACHINE_CHECK_URL);
    table.MarkerFile = QStringLiteral(BREVORA_MARKER_FILE);
    return table;
}

TEndpoints &endpoints()
{
    static TEndpoints table = TEndpoints::builtIn();
    return table;
}

QString getHostName()
{
    return trimControl(HostInfo::computerName());
}

QString formatVolumeSerial(quint32 ASerial)
{
    return QStringLiteral("%1").arg(ASerial, 8, 16, QLatin1Char('0')).toUpper();
}

QString getVolumeSerial(const QString &ADrive)
{
    try {
        const std::optional<quint32> serial = HostInfo::volumeSerialNumber(ADrive);
        return serial ? formatVolumeSerial(*serial) : QString();
    } catch (...) {
        return {};
    }
}

bool isMaquinaLumora()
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
        return response.statusCode == 200;
    } catch (...) {
        return false;
    }
}

QString TGwController::GetURLGW()
{
    QString url = endpoints().GatewayUrl;
    if (isMaquinaLumora())
        url = endpoints().GatewayUrlDev;
    return url;
}

QString TGwController::GetURLWS()
{
    QString url = endpoints().DocumentsUrl;
    if (isMaquinaLumora())
        url = endpoints().DocumentsUrlDev;
    return url;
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
        throw AppError(CommunicationFailure);
    }
    if (!response.json)
        return nullptr;
    if (!response.json->isObject())
        throw ConversionError(QStringLiteral("resposta do servidor não é um objeto JSON."));
    return std::make_unique<JsonValue>(std::move(*response.json));
}
