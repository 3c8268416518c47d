#pragma once

#include "StandinEnvironment.h"

#include <QObject>

class QHttpServer;

// The gateway REST API: states, municipalities and entities, read-only.
// Routes (GET): /api/v1/ufs/94, /api/v1/citys/<UF>/94, /api/v1/entities/<IBGE code>/94.
// The development copy prefixes every entity name with "[DEV] ".
class GatewayServer : public QObject
{
    Q_OBJECT

public:
    explicit GatewayServer(StandinEnvironment environment, QObject *parent = nullptr);
    ~GatewayServer() override;

    // Listens on 127.0.0.1; returns the port, or 0 when it cannot.
    quint16 listen(quint16 port);

private:
    QHttpServer *m_server; // child: moves with us to the thread we serve on
};
