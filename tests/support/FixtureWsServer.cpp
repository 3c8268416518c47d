#include "FixtureWsServer.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

FixtureWsServer::FixtureWsServer(QObject *parent)
    : QObject(parent), m_tcp(std::make_unique<QTcpServer>()),
      m_server(std::make_unique<QWebSocketServer>(QStringLiteral("fixture"), QWebSocketServer::NonSecureMode))
{
    connect(m_tcp.get(), &QTcpServer::newConnection, this, &FixtureWsServer::onTcpConnection);
    connect(m_server.get(), &QWebSocketServer::newConnection, this, &FixtureWsServer::onWebSocketConnection);
}

FixtureWsServer::~FixtureWsServer()
{
    for (const auto &client : m_clients)
        client->socket->disconnect(this);
}

bool FixtureWsServer::listen(quint16 port)
{
    return m_tcp->listen(QHostAddress::LocalHost, port);
}

quint16 FixtureWsServer::port() const
{
    return m_tcp->serverPort();
}

QString FixtureWsServer::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(port());
}

int FixtureWsServer::openConnections() const
{
    int open = 0;
    for (const auto &client : m_clients)
        open += client->open ? 1 : 0;
    return open;
}

void FixtureWsServer::onTcpConnection()
{
    while (QTcpSocket *socket = m_tcp->nextPendingConnection()) {
        ++m_tcpConnections;
        emit tcpConnected();
        if (m_stall) {
            // Parented to m_tcp: held without an answer, then dropped.
            QTimer::singleShot(m_stallDropMs, socket, [socket] { socket->abort(); });
            continue;
        }
        if (m_silent) {
            answerSilently(socket);
            continue;
        }
        m_server->handleConnection(socket); // the WebSocket server takes the TCP socket over
    }
}

void FixtureWsServer::answerSilently(QTcpSocket *socket)
{
    // Parented to m_tcp. Answers the upgrade as the protocol asks, then swallows whatever comes.
    struct Upgrade
    {
        QByteArray request;
        bool answered = false;
    };
    auto upgrade = std::make_shared<Upgrade>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, upgrade] {
        const QByteArray data = socket->readAll();
        if (upgrade->answered)
            return; // from now on nothing is heard
        QByteArray *request = &upgrade->request;
        *request += data;
        const qsizetype end = request->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        QByteArray key;
        for (const QByteArray &line : request->left(end).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare("Sec-WebSocket-Key", Qt::CaseInsensitive) == 0)
                key = line.mid(colon + 1).trimmed();
        }
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: "
                      + accept + "\r\n\r\n");
        upgrade->answered = true;
        ++m_silentConnections;
    });
}

void FixtureWsServer::onWebSocketConnection()
{
    while (QWebSocket *pending = m_server->nextPendingConnection()) {
        pending->setParent(nullptr);
        auto client = std::make_unique<Client>();
        client->socket.reset(pending);
        Client *raw = client.get();
        m_clients.push_back(std::move(client));
        ++m_accepted;
        if (m_outgoingFrameSize > 0)
            pending->setOutgoingFrameSize(m_outgoingFrameSize);
        connect(pending, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            m_frames.append(text);
            emit frameReceived(text);
        });
        connect(pending, &QWebSocket::aboutToClose, this, [raw] { raw->closeHandshake = true; });
        connect(pending, &QWebSocket::disconnected, this, [this, raw] {
            if (!raw->open)
                return;
            raw->open = false;
            m_closeCodes.append(raw->closeHandshake && !raw->aborted ? int(raw->socket->closeCode()) : 1006);
        });
    }
}

void FixtureWsServer::sendText(const QString &text)
{
    for (const auto &client : m_clients) {
        if (client->open)
            client->socket->sendTextMessage(text);
    }
}

void FixtureWsServer::close(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    for (const auto &client : m_clients) {
        if (client->open)
            client->socket->close(code, reason);
    }
}

void FixtureWsServer::abort()
{
    for (const auto &client : m_clients) {
        if (client->open) {
            client->aborted = true;
            client->socket->abort();
        }
    }
}

bool FixtureWsServer::waitForFrames(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_frames.size() >= count; }, timeoutMs);
}

bool FixtureWsServer::waitForConnections(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_accepted >= count; }, timeoutMs);
}

bool FixtureWsServer::waitForCloses(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_closeCodes.size() >= count; }, timeoutMs);
}
