#include "MessagingServer.h"

#include "EventRecord.h"
#include "HttpHelpers.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

MessagingServer::MessagingServer(StandinEnvironment environment, QObject *parent)
    : QObject(parent), m_environment(environment),
      m_server(new QWebSocketServer(QStringLiteral("Brevora stand-in"), QWebSocketServer::NonSecureMode, this)),
      m_pingTimer(new QTimer(this))
{
    // Only the interval is set here; the timer starts in listen(), once a port is bound.
    m_pingTimer->setInterval(30000);
    connect(m_pingTimer, &QTimer::timeout, this, &MessagingServer::sendPings);
    connect(m_server, &QWebSocketServer::newConnection, this, &MessagingServer::acceptConnections);
}

// Disconnecting by receiver drops both lambdas made in acceptConnections(), since this object is
// their context.
MessagingServer::~MessagingServer()
{
    // The sockets are our children and go after our members: keep their last signals away from
    // a half-destroyed us.
    for (QWebSocket *socket : m_connections.keys())
        socket->disconnect(this);
    m_server->close();
}

void MessagingServer::setTls(const QSslConfiguration &configuration)
{
    // Plain or secure is settled when a QWebSocketServer is made: this one takes the place of the first.
    delete m_server;
    m_server = new QWebSocketServer(QStringLiteral("Brevora stand-in"), QWebSocketServer::SecureMode, this);
    m_server->setSslConfiguration(configuration);
    // The constructor's connection went with the deleted server, so without this one new clients
    // would never be accepted.
    connect(m_server, &QWebSocketServer::newConnection, this, &MessagingServer::acceptConnections);
}

quint16 MessagingServer::listen(quint16 port)
{
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return 0;
    m_pingTimer->start();
    // Asks the server rather than returning the argument: with port 0 the system picks the port
    // and only the server knows it.
    return m_server->serverPort();
}

void MessagingServer::stop()
{
    m_server->close();
    m_pingTimer->stop();
    closeAll(QWebSocketProtocol::CloseCodeAbnormalDisconnection);
}

bool MessagingServer::isListening() const
{
    return m_server->isListening();
}

void MessagingServer::setPingInterval(int milliseconds)
{
    // On a running timer this also restarts the wait, so the next ping comes a full new interval
    // after the call.
    m_pingTimer->setInterval(milliseconds);
}

int MessagingServer::pingInterval() const
{
    return m_pingTimer->interval();
}

void MessagingServer::acceptConnections()
{
    while (m_server->hasPendingConnections()) {
        QWebSocket *socket = m_server->nextPendingConnection();
        // Ours from now on, so that connections still open when we go are freed with us.
        socket->setParent(this);
        m_connections.insert(socket, Connection{});
        if (m_events)
            m_events->write(QStringLiteral("connect"),
                            environmentTag(m_environment) + QLatin1Char(' ') + QString::number(socket->peerPort()));
        qCInfo(lcStandin).noquote() << QStringLiteral("[messaging %1] connection from port %2 (%3 open)")
                                           .arg(environmentTag(m_environment))
                                           .arg(socket->peerPort())
                                           .arg(m_connections.size());
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &message) { onTextMessage(socket, message); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            qCInfo(lcStandin).noquote() << QStringLiteral("[messaging %1] %2 closed (code %3)")
                                               .arg(environmentTag(m_environment), describe(socket))
                                               .arg(socket->closeCode());
            if (m_events)
                m_events->write(QStringLiteral("close"),
                                environmentTag(m_environment) + QLatin1Char(' ') + describe(socket));
            m_connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void MessagingServer::onTextMessage(QWebSocket *socket, const QString &message)
{
    const auto connection = m_connections.find(socket);
    if (connection == m_connections.end())
        return;
    if (message == QLatin1String("pong")) {
        ++m_pongs;
        connection->awaitingPong = false;
        return;
    }
    if (const std::optional<LoginEnvelope> envelope = LoginEnvelope::parse(message, m_environment)) {
        connection->login = envelope;
        if (m_events)
            m_events->write(QStringLiteral("login"),
                            environmentTag(m_environment) + QLatin1Char(' ') + envelope->clientUsername);
        qCInfo(lcStandin).noquote() << QStringLiteral("[messaging %1] login %2 entity %3")
                                           .arg(environmentTag(m_environment), envelope->clientUsername)
                                           .arg(envelope->entCodigo);
        emit loginReceived(*envelope);
        return;
    }
    qCInfo(lcStandin).noquote() << QStringLiteral("[messaging %1] text from %2 ignored (%3 characters)")
                                       .arg(environmentTag(m_environment), describe(socket))
                                       .arg(message.size());
}

void MessagingServer::sendPings()
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        // Still set means nothing came back since the previous ping. A client that never answers
        // counts from the second ping on: after three pings it has added 2 to m_missedPongs.
        if (it->awaitingPong) {
            ++m_missedPongs;
            qCInfo(lcStandin).noquote() << QStringLiteral("[messaging %1] no pong from %2 since the last ping")
                                               .arg(environmentTag(m_environment), describe(it.key()));
        }
        it->awaitingPong = true;
        it.key()->sendTextMessage(QStringLiteral("ping"));
    }
}

int MessagingServer::notifyInbox(const QString &login, int entity, const QString &text)
{
    int sent = 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        // Connections that have not logged in are skipped. One user connected twice gets the text
        // on both sockets and counts as 2.
        if (it->login && it->login->belongsTo(login, entity)) {
            it.key()->sendTextMessage(text);
            ++sent;
        }
    }
    return sent;
}

int MessagingServer::sendToAll(const QString &text)
{
    for (QWebSocket *socket : m_connections.keys())
        socket->sendTextMessage(text);
    return static_cast<int>(m_connections.size());
}

// Keeps a code that cannot be sent away from QWebSocket::close(): 999, 1005 and 5000 are refused,
// while 1000, 1006 and 4999 pass.
bool MessagingServer::canClose(int closeCode)
{
    // 1005 and 1015 name situations, not codes a peer may send; 1006 is played by dropping TCP.
    return closeCode >= 1000 && closeCode <= 4999 && closeCode != QWebSocketProtocol::CloseCodeMissingStatusCode
           && closeCode != QWebSocketProtocol::CloseCodeTlsHandshakeFailed;
}

int MessagingServer::closeAll(int closeCode)
{
    if (!canClose(closeCode))
        return 0;
    // Closing emits disconnected, which edits m_connections: work on a copy of the keys.
    const QList<QWebSocket *> sockets = m_connections.keys();
    for (QWebSocket *socket : sockets) {
        // abort() drops the connection without a close handshake, which the client sees as 1006.
        if (closeCode == QWebSocketProtocol::CloseCodeAbnormalDisconnection)
            socket->abort();
        else
            socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode),
                          QStringLiteral("Fechado pelo stand-in"));
    }
    // Counted from the copy, since m_connections may already have lost rows during the loop.
    return static_cast<int>(sockets.size());
}

// Names a connection for the log: the client name once it has logged in, before that its remote
// port.
QString MessagingServer::describe(QWebSocket *socket) const
{
    const auto connection = m_connections.constFind(socket);
    if (connection != m_connections.cend() && connection->login)
        return connection->login->clientUsername;
    return QStringLiteral("port %1").arg(socket->peerPort());
}
