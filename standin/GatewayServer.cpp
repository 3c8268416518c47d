/*
 * Serves the catalogue as three read-only JSON lists, each narrowing the one before: states, then
 * the cities of a state, then the entities of a city. The handlers read Catalogue on each request
 * and keep no state between them. All three pass their rows through wrap, so the answers share one
 * outer shape. The environment affects just the entity names and the tag in the log.
 */
#include "GatewayServer.h"

#include "Catalogue.h"
#include "HttpHelpers.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// Puts the rows two levels deep: wrap("ufs", items) gives {"data": {"ufs": [...]}}. An empty list
// keeps that shape, so a client finds the array either way.
QJsonObject wrap(const char *member, const QJsonArray &items)
{
    return QJsonObject{{QStringLiteral("data"), QJsonObject{{QLatin1String(member), items}}}};
}

} // namespace

GatewayServer::GatewayServer(StandinEnvironment environment, QObject *parent)
    : QObject(parent), m_server(new QHttpServer(this))
{
    StandinHttp::installRequestLog(*m_server, QStringLiteral("gateway ") + environmentTag(environment));

    // The final 94 is a literal part of the path in all three routes; another number there matches
    // no route and gets the logged 404.
    m_server->route(QStringLiteral("/api/v1/ufs/94"), QHttpServerRequest::Method::Get, [] {
        QJsonArray items;
        for (const Catalogue::State &state : Catalogue::states())
            items.append(QJsonObject{{QStringLiteral("DESCRICAO"), state.name}, {QStringLiteral("ENT_UF"), state.uf}});
        return StandinHttp::json(wrap("ufs", items));
    });

    m_server->route(QStringLiteral("/api/v1/citys/<arg>/94"), QHttpServerRequest::Method::Get, [](const QString &uf) {
        QJsonArray items;
        for (const Catalogue::City &city : Catalogue::cities(uf))
            items.append(QJsonObject{{QStringLiteral("ID"), city.id}, {QStringLiteral("DESCRICAO"), city.name}});
        return StandinHttp::json(wrap("citys", items));
    });

    // Copied into the handler below, because the constructor's own variables are gone by the time
    // a request arrives.
    const bool development = environment == StandinEnvironment::Development;
    // The int parameter makes the router match digits only; a city id in letters falls through to
    // the 404 handler.
    m_server->route(QStringLiteral("/api/v1/entities/<arg>/94"), QHttpServerRequest::Method::Get,
                    [development](int cityId) {
                        QJsonArray items;
                        for (const Catalogue::Entity &entity : Catalogue::entities(cityId)) {
                            // Just the displayed name differs between environments; the code stays
                            // the same, so an entity chosen in either has the same "ENT_CODIGO".
                            const QString name = development ? QStringLiteral("[DEV] ") + entity.name : entity.name;
                            items.append(QJsonObject{{QStringLiteral("ENT_CODIGO"), entity.code},
                                                     {QStringLiteral("ENT_NOME"), name},
                                                     {QStringLiteral("SERVIDOR"), QStringLiteral("127.0.0.1")},
                                                     {QStringLiteral("BRASAO"), QString()},
                                                     {QStringLiteral("IPFIXO"), 0}});
                        }
                        return StandinHttp::json(wrap("entities", items));
                    });
}

GatewayServer::~GatewayServer() = default;

// With port 0 the system picks a free port, and the return value is the one way to learn it here.
quint16 GatewayServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}
