#pragma once

#include "LoginEnvelope.h"
#include "StandinEnvironment.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

class EventRecord;
class QSslConfiguration;
class QTimer;
class QWebSocket;
class QWebSocketServer;

// The messaging server: WebSocket (no path, no subprotocol) on 127.0.0.1, plain or over TLS.
// It records every login envelope, sends "ping" to every connection at a fixed interval and
// counts the "pong" answers (a missing one is logged, the client is kept), pushes a frame to the
// connections of an inbox when a document arrives there, and can close every connection with a
// chosen close code.
class MessagingServer : public QObject
{
    Q_OBJECT

public:
    explicit MessagingServer(StandinEnvironment environment, QObject *parent = nullptr);
    ~MessagingServer() override;

    // Speaks wss with this certificate from now on; before listen().
    void setTls(const QSslConfiguration &configuration);
    // Listens on 127.0.0.1; returns the port, or 0 when it cannot. Again after stop(), too.
    quint16 listen(quint16 port);
    // Stops listening and drops every connection, as a server that went down would.
    void stop();
    bool isListening() const;

    void setPingInterval(int milliseconds);
    int pingInterval() const;
    // Connections, logins and closes go to the record from now on (it outlives us); null for none.
    void setEventRecord(EventRecord *record) { m_events = record; }

    // Sends text to every connection whose last login envelope belongs to the inbox; returns how many.
    int notifyInbox(const QString &login, int entity, const QString &text);
    // Sends text to every open connection; returns how many.
    int sendToAll(const QString &text);
    // Closes every connection with the code; 1006 (abnormal closure) cannot travel in a close
    // frame, so for it the TCP connection is dropped instead. Returns how many were closed;
    // closes nothing for a code that canClose() refuses.
    int closeAll(int closeCode);
    // 1000 to 4999, except 1005 and 1015, which no close frame may carry.
    static bool canClose(int closeCode);

    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    int pongCount() const { return m_pongs; }
    int missedPongCount() const { return m_missedPongs; }

signals:
    void loginReceived(const LoginEnvelope &envelope);

private:
    struct Connection
    {
        std::optional<LoginEnvelope> login;
        bool awaitingPong = false;
    };

    void acceptConnections();
    void onTextMessage(QWebSocket *socket, const QString &message);
    void sendPings();
    QString describe(QWebSocket *socket) const;

    StandinEnvironment m_environment;
    QWebSocketServer *m_server; // child: moves with us to the thread we serve on
    QTimer *m_pingTimer;
    QHash<QWebSocket *, Connection> m_connections;
    EventRecord *m_events = nullptr;
    int m_pongs = 0;
    int m_missedPongs = 0;
};
