#pragma once

#include "StandinEnvironment.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QObject>

#include <functional>

class DocumentStore;
class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;

// The document API and the stand-in's admin pages, on one port per environment.
//   POST /api/v1/notification   {"login": "...", "sac_id": N} -> summary, or 400 {"mensagem": ...}
//   GET  /admin                 HTML forms for the two routes below
//   POST /admin/documents       {"login","entidade","titulo"} adds an unread document
//   POST /admin/version         {"version","urlUpdate"} sets the published version
//   POST /admin/close           {"code": N} closes every messaging connection with that code
//   POST /admin/messaging       {"running": false} stops the messaging servers (connections dropped),
//                               {"running": true} starts them again on their ports
//   POST /admin/outage          {"seconds": N} the summary route answers 503 for that long (0 ends it)
//   GET  /admin/logins          the login envelopes received by the messaging servers
// The development copy appends " (desenvolvimento)" to the user's name in the summary.
class DocumentApiServer : public QObject
{
    Q_OBJECT

public:
    // What the admin routes need from the rest of the stand-in.
    struct Hooks
    {
        std::function<int(int closeCode)> closeConnections;
        std::function<bool(bool running)> setMessagingRunning; // false when they cannot listen again
        std::function<bool()> messagingRunning;
        std::function<QJsonArray()> loginEnvelopes;
        std::function<void(const QByteArray &body)> notificationRequested;
    };

    DocumentApiServer(StandinEnvironment environment, DocumentStore *store, Hooks hooks, QObject *parent = nullptr);
    ~DocumentApiServer() override;

    // Listens on 127.0.0.1; returns the port, or 0 when it cannot.
    quint16 listen(quint16 port);
    // The web application's port and whether it speaks https, for the default download address.
    void setWebApp(quint16 port, bool https)
    {
        m_webAppPort = port;
        m_webAppHttps = https;
    }
    // "urlUpdate" as this environment announces it.
    QString updateUrl() const;

private:
    QHttpServerResponse notification(const QHttpServerRequest &request);
    QHttpServerResponse addDocument(const QHttpServerRequest &request);
    QHttpServerResponse setVersion(const QHttpServerRequest &request);
    QHttpServerResponse closeConnections(const QHttpServerRequest &request);
    QHttpServerResponse setMessaging(const QHttpServerRequest &request);
    QHttpServerResponse setOutage(const QHttpServerRequest &request);
    QString adminPage(const QString &message) const;

    StandinEnvironment m_environment;
    DocumentStore *m_store;
    Hooks m_hooks;
    quint16 m_webAppPort = 0;
    bool m_webAppHttps = false;
    QDeadlineTimer m_outage{0}; // the summary route is down until it expires
    QHttpServer *m_server;      // child: moves with us to the thread we serve on
};
