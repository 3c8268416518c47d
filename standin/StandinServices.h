#pragma once

#include "LoginEnvelope.h"
#include "StandinOptions.h"
#include "StandinPorts.h"
#include "StandinThread.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

class StandinHost;

// The whole stand-in (gateway, document API with admin routes, web application, messaging and
// machine check, each role in production and development copies) running in-process on a thread
// of its own, for tests. Every method may be called from any thread and waits for the answer;
// the test's own thread may block freely (for instance in a synchronous REST call) while the
// services go on answering.
//
//     StandinServices standin;                      // ephemeral ports on 127.0.0.1, seed data
//     QVERIFY(standin.isRunning());
//     const QUrl docs = standin.documentsUrl();     // "http://127.0.0.1:<port>/"
//     standin.addDocument("demo", 1001, "Ofício 12/2026");
//
// Seed data: login "demo" (Maria Demonstração) at entities 1001 (Prefeitura Municipal de São
// Paulo, 1 unread) and 2001 (Prefeitura Municipal do Rio de Janeiro, 0 unread); "ana" at 5001
// (1 unread); "joao.silva" at 3002 (0 unread); "carla" at 4001 (2 unread) and 7001 (0 unread).
class StandinServices
{
public:
    // Starts at once. The default options put every service on an ephemeral port, ping every 30 s.
    explicit StandinServices(StandinOptions options = ephemeralOptions());
    ~StandinServices();

    StandinServices(const StandinServices &) = delete;
    StandinServices &operator=(const StandinServices &) = delete;

    static StandinOptions ephemeralOptions();

    // False when a port could not be bound (errorString() says which) or after stop().
    bool isRunning() const;
    QString errorString() const { return m_error; }
    StandinPorts ports() const { return m_ports; }

    // Base addresses in the form the program is built with (REST bases end with "/"); https and wss
    // when the options name a TLS certificate.
    QUrl gatewayUrl(bool development = false) const;
    QUrl documentsUrl(bool development = false) const;
    QUrl messagingUrl(bool development = false) const; // ws://127.0.0.1:<port> or wss://
    QUrl webappUrl(bool development = false) const;    // production without "/", development with
    QUrl machineCheckUrl() const;                      // http://127.0.0.1:<port>/checkMaquina

    // Adds an unread document to the inbox (login, entity) and pushes a frame to every messaging
    // connection logged in for that inbox. False for an unknown login or entity.
    bool addDocument(const QString &login, int entity, const QString &title);
    // What "version" and "urlUpdate" say from now on; an empty url means the stand-in download page.
    void setPublishedVersion(const QString &version, const QString &url = QString());
    void setMachineCheckStatus(int status);
    // Closes every messaging connection (both environments) with the close code; 1006 drops the
    // TCP connection instead. Returns how many were closed.
    int closeConnections(int closeCode);
    // Sends a text frame to every messaging connection; returns how many.
    int sendToAll(const QString &text);
    void setPingInterval(int milliseconds);

    // Every login envelope received so far, oldest first.
    QList<LoginEnvelope> loginEnvelopes() const;
    QByteArray lastMachineCheckBody() const;
    int machineCheckRequestCount() const;
    // The raw body of the last POST /api/v1/notification, either environment.
    QByteArray lastNotificationBody() const;
    int messagingConnectionCount() const;
    int pongCount() const;
    int missedPongCount() const;
    // Requests answered by every HTTP service (both environments), unknown paths included.
    int httpRequestCount() const;

    // Stops every service and the thread; the destructor does it too.
    void stop();

private:
    QString httpScheme() const;

    StandinThread m_thread;
    std::unique_ptr<StandinHost> m_host;
    StandinPorts m_ports;
    bool m_tls = false;
    QString m_error;
};
