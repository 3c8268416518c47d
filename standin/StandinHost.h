#pragma once

#include "LoginEnvelope.h"
#include "StandinOptions.h"
#include "StandinPorts.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class DocumentApiServer;
class DocumentStore;
class EventRecord;
class GatewayServer;
class MachineCheckServer;
class MessagingServer;
class WebAppServer;

// Every stand-in service of both environments, on the thread that creates it. The command line
// runs one on the main thread; StandinServices runs one on a thread of its own.
class StandinHost : public QObject
{
    Q_OBJECT

public:
    explicit StandinHost(const StandinOptions &options, QObject *parent = nullptr);
    ~StandinHost() override;

    // Loads the data and starts listening; false and a message when a port or the data file fails.
    bool start(QString *error);
    // The ports actually listened on (after start).
    StandinPorts ports() const { return m_ports; }

    // Adds an unread document to an existing inbox and tells its messaging clients.
    // False and the API's message for an unknown login or entity.
    bool addDocument(const QString &login, int entity, const QString &title, QString *error);
    // An empty url means the environment's own stand-in download page.
    void setPublishedVersion(const QString &version, const QString &url);
    void setMachineCheckStatus(int status);
    int closeConnections(int closeCode);
    // Stops both messaging servers (their connections dropped) or starts them again on their ports.
    bool setMessagingRunning(bool running);
    int sendToAllConnections(const QString &text);
    void setPingInterval(int milliseconds);

    QList<LoginEnvelope> loginEnvelopes() const { return m_loginEnvelopes; }
    QByteArray lastMachineCheckBody() const;
    int machineCheckRequestCount() const;
    QByteArray lastNotificationBody() const { return m_lastNotificationBody; }
    int messagingConnectionCount() const;
    int pongCount() const;
    int missedPongCount() const;
    // Requests answered by every HTTP service so far, unknown paths included.
    int httpRequestCount() const;

    DocumentStore *store() const { return m_store; }

private:
    void pushDocument(const QString &login, int entity, const QString &title);
    void recordLogin(const LoginEnvelope &envelope);

    StandinOptions m_options;
    StandinPorts m_ports;
    DocumentStore *m_store;
    MessagingServer *m_messaging;
    MessagingServer *m_messagingDev;
    GatewayServer *m_gateway;
    GatewayServer *m_gatewayDev;
    DocumentApiServer *m_documents;
    DocumentApiServer *m_documentsDev;
    WebAppServer *m_webapp;
    WebAppServer *m_webappDev;
    MachineCheckServer *m_machineCheck;
    QList<LoginEnvelope> m_loginEnvelopes;
    QByteArray m_lastNotificationBody;
    std::unique_ptr<EventRecord> m_events; // with --events only
};
