/*
 * Answers POST /checkMaquina with a status that can be changed while it runs, and remembers the
 * latest body and how many such posts came.
 */
#include "MachineCheckServer.h"

#include "HttpHelpers.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>

MachineCheckServer::MachineCheckServer(QObject *parent) : QObject(parent), m_server(new QHttpServer(this))
{
    StandinHttp::installRequestLog(*m_server, QStringLiteral("machine-check"));
    m_server->route(QStringLiteral("/checkMaquina"), QHttpServerRequest::Method::Post,
                    [this](const QHttpServerRequest &request) {
                        // Only matched posts get here, so other paths and methods leave both the
                        // body and the count alone. The status is read per request, so a
                        // setStatus() applies from the next one.
                        m_lastBody = request.body();
                        ++m_requestCount;
                        return QHttpServerResponse(static_cast<QHttpServerResponse::StatusCode>(m_status));
                    });
}

MachineCheckServer::~MachineCheckServer() = default;

quint16 MachineCheckServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}
