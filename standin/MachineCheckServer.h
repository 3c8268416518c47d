#pragma once

#include <QByteArray>
#include <QObject>

class QHttpServer;

// The machine-check service: POST /checkMaquina answers a configurable status (200 by default,
// which tells the program it runs on a development machine) and keeps the last body it got.
class MachineCheckServer : public QObject
{
    Q_OBJECT

public:
    explicit MachineCheckServer(QObject *parent = nullptr);
    ~MachineCheckServer() override;

    // Listens on 127.0.0.1; returns the port, or 0 when it cannot.
    quint16 listen(quint16 port);

    void setStatus(int status) { m_status = status; }
    int status() const { return m_status; }
    QByteArray lastBody() const { return m_lastBody; }
    int requestCount() const { return m_requestCount; }

private:
    int m_status = 200;
    QByteArray m_lastBody;
    int m_requestCount = 0;
    QHttpServer *m_server; // child: moves with us to the thread we serve on
};
