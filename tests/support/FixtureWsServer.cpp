#include "FixtureWsServer.h"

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
        if (m_stall) {
            // Parented to m_tcp: held without an answer, then dropped.
            QTimer::singleShot(m_stallDropMs, socket, [socket] { socket->abort(); });
            continue;
        }
        m_server->handleConnection(socket); // the WebSocket server takes the TCP socket over
    }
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
