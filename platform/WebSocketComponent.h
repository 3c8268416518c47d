#pragma once

#include "AppError.h"
#include "DeferredRelease.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QEventLoop;
class QTimer;
class QWebSocket;

// A connection attempt that failed. Its message is the network layer's, in the language of the
// program's translation; namesHost() says, from the error itself rather than from those words,
// whether the failure concerns the peer's host (not found, its name not matching its certificate,
// the connection closed by it) or the way to it (no proxy that can carry it, or any failure of a
// connection through a proxy).
class ConnectError : public AppError
{
public:
    ConnectError(QString message, bool namesHost) : AppError(std::move(message)), m_namesHost(namesHost) {}
    bool namesHost() const noexcept { return m_namesHost; }

private:
    bool m_namesHost;
};

// A blocking WebSocket client with event callbacks, over QWebSocket.
//
// It connects through the proxy the system names for the address's http or https form, as the REST
// client does (ProxyChoice), and a wss connection offers the last TLS session of its server, so the
// handshake may resume (TlsSessionCache).
//
// The component belongs to the thread that created it, and is used from that thread only. Its events
// are delivered while that thread runs an event loop, and also while the component's own Connect waits
// for the connection (Connect waits in a local event loop, so whatever else is due on that thread runs
// meanwhile as well).
//
// An exception that escapes an event handler never reaches Qt's event loop: it is caught where the
// component delivers the event and reported through OnError, with the code EventHandlerError and the
// description "<event>: <message>". An exception out of the OnError handler itself is dropped (with a
// warning on the debug output).
//
// Release: a component is owned through WebSocketComponent::Ptr, whose deleter first detaches every
// event handler and interrupts a waiting Connect; the object itself goes as DeferredRelease says, so an
// owner may drop it anywhere, even from inside one of its own events.
class WebSocketComponent : public QObject
{
    Q_OBJECT

public:
    // OnDataIn's dataFormat.
    enum DataFormat { DataFormatText = 1, DataFormatBinary = 2 };
    // OnError's code for an exception that escaped an event handler; other codes are
    // QAbstractSocket::SocketError values.
    static constexpr int EventHandlerError = 1000;
    // OnDisconnected's code when the connection ended without a closing handshake (RFC 6455).
    static constexpr int CloseCodeAbnormal = 1006;
    // The largest frame and the largest message taken in. Anything bigger closes the connection with
    // the protocol's code for it (1009, "too big"), before it fills memory.
    static constexpr quint64 MaxIncomingMessageSize = 1024 * 1024;

    struct Releaser
    {
        void operator()(WebSocketComponent *component) const noexcept;
    };
    using Ptr = std::unique_ptr<WebSocketComponent, Releaser>;
    static Ptr create();

    ~WebSocketComponent() override;

    // Back to the default state: any connection is dropped, the settings and Timeout take their
    // defaults. The event handlers stay attached.
    void Reset();

    // Limit in seconds for Connect; 0 waits without limit. Default 60.
    int Timeout() const { return m_timeout; }
    void setTimeout(int seconds) { m_timeout = seconds; }
    // A tighter limit for opening the connection (TCP, TLS and the upgrade), whatever Timeout says: a
    // server that accepts the connection and never answers the upgrade is given up on after it. 0 (the
    // default) leaves Connect to Timeout alone. Reset keeps it.
    void setHandshakeTimeout(std::chrono::milliseconds limit) { m_handshakeTimeout = limit; }
    // Liveness of an open connection: after quiet (nothing received) for that long, a WebSocket ping
    // goes out; no pong (nor anything else) within answerWait drops the connection, which is then
    // reported through OnDisconnected with code 1006. Zero (the default) checks nothing. Reset keeps it.
    void setLivenessCheck(std::chrono::milliseconds quiet, std::chrono::milliseconds answerWait);

    // "Name=Value" sets a setting and returns an empty text; "Name" returns its current value (empty for
    // a name never set). Names ignore letter case. Known setting: "LogLevel" ("0"; from 1 up the
    // component reports its steps through OnLog).
    QString Config(const QString &setting);

    // Opens the connection and returns once it is open and OnConnected has been delivered. Raises
    // AppError with Qt's text of the failure, on time-out, on Interrupt, and when already connected
    // (a message containing "the websocket is already connected").
    void Connect(const QString &url);
    // Sends one text frame; raises AppError when not connected or when the frame could not be sent.
    void SendText(const QString &text);
    // Starts the closing handshake (code 1000) and flushes it to the network; OnDisconnected follows.
    void Disconnect();
    // Aborts a waiting Connect and drops the connection at once, without a closing handshake.
    void Interrupt();

    bool isConnected() const;

    // Events. Any of them may be left empty, and a handler may replace or clear any of them (itself
    // included) while it runs.
    std::function<void(QObject *sender, int statusCode, const QString &description)> OnConnected;
    std::function<void(QObject *sender, int statusCode, const QString &description)> OnDisconnected;
    std::function<void(QObject *sender, int dataFormat, const QString &text, const QByteArray &textB, bool eom)>
        OnDataIn;
    std::function<void(QObject *sender, int errorCode, const QString &description)> OnError;
    std::function<void(QObject *sender, int logLevel, const QString &message, const QString &logType)> OnLog;

private:
    WebSocketComponent();

    enum class ConnectOutcome { Waiting, Connected, Failed, TimedOut, Interrupted };

    void releaseNow();
    void detachEvents();

    void socketConnected();
    void socketDisconnected();
    void socketError();
    void socketTextReceived(const QString &text);
    void socketBinaryReceived(const QByteArray &data);
    void finishWait(ConnectOutcome outcome);
    void heardFromPeer();
    void quietTooLong();
    void noAnswerToPing();
    void stopLivenessCheck();
    void noteFailure(const QString &text);

    template<typename Handler, typename... Args>
    void fire(const char *eventName, const Handler &handler, const Args &...args);
    void reportHandlerError(const char *eventName, const QString &message);
    void log(const QString &message);
    void resetSettings();

    std::unique_ptr<QWebSocket> m_socket;
    QUrl m_url; // of the latest Connect
    int m_timeout = 60;
    std::chrono::milliseconds m_handshakeTimeout{0};

    std::chrono::milliseconds m_quiet{0};
    std::chrono::milliseconds m_answerWait{0};
    std::unique_ptr<QTimer> m_quietTimer;  // runs while the connection is open and nothing comes in
    std::unique_ptr<QTimer> m_answerTimer; // runs from a ping to its pong
    QElapsedTimer m_answerClock;           // how long the answer timer really took
    std::unique_ptr<QTimer> m_closeTimer;  // a closing handshake the peer does not finish
    QString m_dropReason;                  // why we dropped the connection ourselves, if we did

    QHash<QString, QString> m_settings; // keys in lower case

    QEventLoop *m_waitLoop = nullptr; // the local loop of a waiting Connect
    ConnectOutcome m_outcome = ConnectOutcome::Waiting;
    QString m_failure;
    bool m_failureNamesHost = false; // the failure concerns the peer's host (see ConnectError)
    bool m_failureFromClose = false; // noted from the closing, before any error was reported
    bool m_hostNameMismatch = false; // the peer's certificate names another host
    bool m_viaProxy = false;         // the current attempt goes through a proxy
    bool m_open = false;             // OnConnected was delivered for the current connection
    bool m_closeHandshake = false;   // a close frame went out or came in on the current connection
    bool m_aborted = false;          // we dropped the connection ourselves

    DeferredRelease m_release; // its operations and event deliveries now on the stack
    bool m_reportingError = false;
    bool m_released = false;
};
