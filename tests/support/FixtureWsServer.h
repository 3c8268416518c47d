#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWebSocketProtocol>

#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// A WebSocket server for tests, on 127.0.0.1 and an ephemeral port. It records the text frames that
// clients send, sends frames to its clients, and closes their connections with a chosen code or drops
// them without a closing handshake. In stall mode it accepts TCP connections but never answers the
// handshake, and drops each after a delay. In silent mode it completes the handshake and from then on
// reads and answers nothing, not even a ping: a link that has died without a word.
class FixtureWsServer : public QObject
{
    Q_OBJECT

public:
    explicit FixtureWsServer(QObject *parent = nullptr);
    ~FixtureWsServer() override;

    bool listen(quint16 port = 0); // an ephemeral port unless one is given
    quint16 port() const;
    QString url() const; // ws://127.0.0.1:<port>

    // Stall mode: handshakes are never answered; a held connection is dropped after dropAfterMs.
    void setStall(bool stall, int dropAfterMs = 200)
    {
        m_stall = stall;
        m_stallDropMs = dropAfterMs;
    }

    void setSilent(bool silent) { m_silent = silent; }
    int silentConnections() const { return m_silentConnections; } // handshakes answered in silent mode

    // Frames sent to clients from now on are cut into fragments of this many bytes (0: Qt's default).
    void setOutgoingFrameSize(quint64 bytes) { m_outgoingFrameSize = bytes; }

    const QStringList &frames() const { return m_frames; }
    void clearFrames() { m_frames.clear(); }
    int connectionsAccepted() const { return m_accepted; } // completed handshakes so far
    int openConnections() const;
    int tcpConnections() const { return m_tcpConnections; } // every TCP connection, stalled ones included
    // Close codes of connections that ended, in order: the code of the closing handshake, or 1006 when
    // a connection ended without one.
    const QList<int> &closeCodes() const { return m_closeCodes; }

    void sendText(const QString &text); // to every open connection
    void close(QWebSocketProtocol::CloseCode code, const QString &reason = QString());
    void abort(); // drops every connection without a closing handshake

    // Waits (running the event loop) until the condition holds; false after timeoutMs.
    bool waitForFrames(int count, int timeoutMs = 5000);
    bool waitForConnections(int count, int timeoutMs = 5000);
    bool waitForCloses(int count, int timeoutMs = 5000);

signals:
    void frameReceived(const QString &text);
    void tcpConnected(); // a TCP connection came in, before any handshake

private:
    struct Client
    {
        std::unique_ptr<QWebSocket> socket; // kept until the server goes: never freed inside its own signal
        bool closeHandshake = false;
        bool aborted = false; // Qt announces an abort like a closing handshake
        bool open = true;
    };

    void onTcpConnection();
    void onWebSocketConnection();

    std::unique_ptr<QTcpServer> m_tcp;
    std::unique_ptr<QWebSocketServer> m_server;
    std::vector<std::unique_ptr<Client>> m_clients;
    void answerSilently(QTcpSocket *socket);

    bool m_stall = false;
    bool m_silent = false;
    int m_silentConnections = 0;
    quint64 m_outgoingFrameSize = 0;
    int m_stallDropMs = 200;
    int m_accepted = 0;
    int m_tcpConnections = 0;
    QStringList m_frames;
    QList<int> m_closeCodes;
};
