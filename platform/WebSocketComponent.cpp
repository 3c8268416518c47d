#include "WebSocketComponent.h"

#include "AppError.h"
#include "ProxyChoice.h"
#include "TlsSessionCache.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#endif
#include <QtDebug>

#include <algorithm>
#include <chrono>

namespace {

const QString LogLevel = QStringLiteral("loglevel");

// How long a peer has to finish a closing handshake before the connection is dropped.
constexpr std::chrono::milliseconds CloseWait{5000};
// A liveness timer that fires this much later than asked was held up by its thread (a blocking call of
// the owner); the pong may be waiting unread, so it gets a short grace instead of a verdict.
constexpr qint64 LateToleranceMs = 500;
constexpr std::chrono::milliseconds AnswerGrace{1000};

bool isSecure(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0;
}

quint16 port(const QUrl &url)
{
    return quint16(url.port(isSecure(url) ? 443 : 80));
}

QString seconds(std::chrono::milliseconds span)
{
    return QString::number(double(span.count()) / 1000.0);
}

} // namespace

void WebSocketComponent::Releaser::operator()(WebSocketComponent *component) const noexcept
{
    component->releaseNow();
}

WebSocketComponent::Ptr WebSocketComponent::create()
{
    return Ptr(new WebSocketComponent, Releaser{});
}

WebSocketComponent::WebSocketComponent()
    : m_socket(std::make_unique<QWebSocket>()), m_quietTimer(std::make_unique<QTimer>()),
      m_answerTimer(std::make_unique<QTimer>()), m_closeTimer(std::make_unique<QTimer>())
{
    resetSettings();
    QWebSocket *socket = m_socket.get();
    // Qt closes the connection with 1009 when a frame or a message grows past these.
    socket->setMaxAllowedIncomingFrameSize(MaxIncomingMessageSize);
    socket->setMaxAllowedIncomingMessageSize(MaxIncomingMessageSize);
    connect(socket, &QWebSocket::connected, this, &WebSocketComponent::socketConnected);
    connect(socket, &QWebSocket::disconnected, this, &WebSocketComponent::socketDisconnected);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &WebSocketComponent::socketError);
#if QT_CONFIG(ssl)
    connect(socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            if (error.error() == QSslError::HostNameMismatch)
                m_hostNameMismatch = true;
    });
#endif
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketComponent::socketTextReceived);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &WebSocketComponent::socketBinaryReceived);
    connect(socket, &QWebSocket::aboutToClose, this, [this] {
        m_closeHandshake = true;
        m_closeTimer->start(CloseWait);
    });
    // Every frame counts as a sign of life, the parts of a message still under way included.
    connect(socket, &QWebSocket::textFrameReceived, this, &WebSocketComponent::heardFromPeer);
    connect(socket, &QWebSocket::binaryFrameReceived, this, &WebSocketComponent::heardFromPeer);
    connect(socket, &QWebSocket::pong, this, &WebSocketComponent::heardFromPeer);

    m_quietTimer->setSingleShot(true);
    connect(m_quietTimer.get(), &QTimer::timeout, this, &WebSocketComponent::quietTooLong);
    m_answerTimer->setSingleShot(true);
    connect(m_answerTimer.get(), &QTimer::timeout, this, &WebSocketComponent::noAnswerToPing);
    m_closeTimer->setSingleShot(true);
    connect(m_closeTimer.get(), &QTimer::timeout, this, [this] {
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->abort(); // reported with the code of the closing handshake that was begun
    });
}

WebSocketComponent::~WebSocketComponent()
{
    detachEvents();
    // Nothing the socket reports while it is torn down may reach us half-destroyed.
    m_socket->disconnect(this);
    if (m_waitLoop)
        m_waitLoop->quit();
}

void WebSocketComponent::releaseNow()
{
    detachEvents();
    m_released = true;
    if (m_waitLoop)
        finishWait(ConnectOutcome::Interrupted);
    // Inside a call of its own, the outermost frame may be a slot that its own QWebSocket is emitting:
    // then it goes from the event loop, once that emission has returned too.
    const bool inOwnCall = m_release.busy();
    m_release.release([this, inOwnCall] {
        if (inOwnCall)
            deleteLater();
        else
            std::unique_ptr<WebSocketComponent> self(this);
    });
}

void WebSocketComponent::detachEvents()
{
    OnConnected = nullptr;
    OnDisconnected = nullptr;
    OnDataIn = nullptr;
    OnError = nullptr;
    OnLog = nullptr;
}

void WebSocketComponent::resetSettings()
{
    m_settings.clear();
    m_settings.insert(LogLevel, QStringLiteral("0"));
}

void WebSocketComponent::Reset()
{
    const DeferredRelease::Scope busy(m_release);
    if (m_waitLoop)
        finishWait(ConnectOutcome::Interrupted);
    m_open = false;
    m_aborted = true;
    stopLivenessCheck();
    m_socket->abort();
    m_timeout = 60;
    resetSettings();
}

QString WebSocketComponent::Config(const QString &setting)
{
    const qsizetype equals = setting.indexOf(QLatin1Char('='));
    if (equals >= 0) {
        m_settings.insert(setting.left(equals).trimmed().toLower(), setting.mid(equals + 1).trimmed());
        return QString();
    }
    return m_settings.value(setting.trimmed().toLower());
}

bool WebSocketComponent::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void WebSocketComponent::Connect(const QString &url)
{
    const DeferredRelease::Scope busy(m_release);
    if (isConnected())
        throw AppError(QStringLiteral("Cannot connect: the websocket is already connected."));
    if (m_waitLoop)
        throw AppError(QStringLiteral("Cannot connect: a connection attempt is already in progress."));
    if (m_released)
        throw AppError(QStringLiteral("Cannot connect: the websocket component was released."));

    // A socket left half-open by an earlier attempt would make open() drop it silently.
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    m_open = false;
    m_closeHandshake = false;
    m_aborted = false;
    m_dropReason.clear();
    m_failure.clear();
    m_failureNamesHost = false;
    m_failureFromClose = false;
    m_hostNameMismatch = false;
    m_outcome = ConnectOutcome::Waiting;

    m_url = QUrl(url);
    // Through the proxy the REST calls to the same host take; Qt's own choice would ask the system
    // about a raw connection, which names no proxy where only https has one.
    const std::optional<QNetworkProxy> proxy = proxyForAddress(m_url);
    if (!proxy)
        throw ConnectError(QCoreApplication::translate("QNetworkAccessBackend", "No suitable proxy found"), true);
    m_socket->setProxy(*proxy);
    m_viaProxy = proxy->type() != QNetworkProxy::NoProxy;

    QEventLoop loop;
    m_waitLoop = &loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, [this] { finishWait(ConnectOutcome::TimedOut); });
    std::chrono::milliseconds bound{0};
    if (m_timeout > 0)
        bound = std::chrono::seconds(m_timeout);
    if (m_handshakeTimeout.count() > 0 && (bound.count() == 0 || m_handshakeTimeout < bound))
        bound = m_handshakeTimeout;
    if (bound.count() > 0)
        limit.start(bound);

    log(QStringLiteral("Connecting to %1").arg(url));
#if QT_CONFIG(ssl)
    if (isSecure(m_url))
        m_socket->setSslConfiguration(TlsSessionCache::offered(QSslConfiguration::defaultConfiguration(),
                                                               m_url.host(QUrl::FullyEncoded), port(m_url)));
#endif
    m_socket->open(m_url); // an unusable address fails right here, before the loop runs
    if (m_outcome == ConnectOutcome::Waiting)
        loop.exec();
    m_waitLoop = nullptr;

    switch (m_outcome) {
    case ConnectOutcome::Connected:
        return;
    case ConnectOutcome::Failed:
        m_socket->abort();
        throw ConnectError(m_failure, m_failureNamesHost);
    case ConnectOutcome::TimedOut:
        m_socket->abort();
        throw AppError(QStringLiteral("Timeout: the connection was not established within %1 s.").arg(seconds(bound)));
    case ConnectOutcome::Waiting:
    case ConnectOutcome::Interrupted:
        m_socket->abort();
        throw AppError(QStringLiteral("The connection attempt was interrupted."));
    }
}

void WebSocketComponent::finishWait(ConnectOutcome outcome)
{
    if (!m_waitLoop || m_outcome != ConnectOutcome::Waiting)
        return;
    m_outcome = outcome;
    m_waitLoop->quit();
}

void WebSocketComponent::SendText(const QString &text)
{
    const DeferredRelease::Scope busy(m_release);
    if (!isConnected())
        throw AppError(QStringLiteral("Cannot send: the websocket is not connected."));
    const qint64 expected = text.toUtf8().size();
    const qint64 sent = m_socket->sendTextMessage(text);
    if (sent != expected) {
        const QString reason = m_socket->errorString();
        throw AppError(QStringLiteral("Cannot send: %1")
                           .arg(reason.isEmpty() ? QStringLiteral("the frame was not sent.") : reason));
    }
    m_socket->flush();
}

void WebSocketComponent::Disconnect()
{
    const DeferredRelease::Scope busy(m_release);
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        return;
    m_socket->close(QWebSocketProtocol::CloseCodeNormal);
    // The close frame waits in the socket's buffer until the event loop runs; an owner that releases
    // us right after Disconnect would lose it.
    m_socket->flush();
}

void WebSocketComponent::Interrupt()
{
    const DeferredRelease::Scope busy(m_release);
    if (m_waitLoop)
        finishWait(ConnectOutcome::Interrupted);
    m_aborted = true; // Qt announces an abort like a closing handshake
    stopLivenessCheck();
    m_socket->abort();
}

void WebSocketComponent::socketConnected()
{
    m_open = true;
#if QT_CONFIG(ssl)
    // The upgrade's answer came after the server's session, so the socket holds it by now. QWebSocket's
    // own copy of the configuration is taken as the handshake ends, before the session arrives (TLS
    // 1.3 sends it afterwards): it is read from the TLS socket QWebSocket makes as its child, the one
    // that is connected (an earlier connection's may still wait for its deletion).
    if (isSecure(m_url))
        for (const QSslSocket *tls : m_socket->findChildren<QSslSocket *>(QString(), Qt::FindDirectChildrenOnly))
            if (tls->state() == QAbstractSocket::ConnectedState && tls->isEncrypted())
                TlsSessionCache::keep(m_url.host(QUrl::FullyEncoded), port(m_url), tls->sslConfiguration());
#endif
    if (m_quiet.count() > 0)
        m_quietTimer->start(m_quiet);
    log(QStringLiteral("Connected"));
    fire("OnConnected", OnConnected, static_cast<QObject *>(this), 0, QStringLiteral("OK"));
    finishWait(ConnectOutcome::Connected);
}

void WebSocketComponent::socketDisconnected()
{
    if (m_waitLoop) {
        // The attempt failed before the connection was open; the error (if any) came first.
        if (m_failure.isEmpty()) {
            noteFailure(m_socket->errorString().isEmpty() ? QStringLiteral("The connection was closed.")
                                                          : m_socket->errorString());
            m_failureFromClose = true;
        }
        finishWait(ConnectOutcome::Failed);
    }
    stopLivenessCheck();
    m_closeTimer->stop();
    if (!m_open)
        return; // only a connection that was reported open is reported closed
    m_open = false;
    // Qt keeps the code of a closing handshake; without one the connection ended abnormally.
    const bool handshake = m_closeHandshake && !m_aborted;
    const int code = handshake ? int(m_socket->closeCode()) : CloseCodeAbnormal;
    QString description = handshake ? m_socket->closeReason() : m_dropReason;
    if (!handshake && description.isEmpty())
        description = m_socket->errorString();
    log(QStringLiteral("Disconnected: %1 %2").arg(code).arg(description));
    fire("OnDisconnected", OnDisconnected, static_cast<QObject *>(this), code, description);
}

void WebSocketComponent::socketError()
{
    const QString text = m_socket->errorString();
    if (!m_open) {
        // Part of a connection attempt: Connect raises it. Qt may report the closing first, before its
        // error text is set (a proxy refusing the tunnel): the error's own words replace that report's.
        if (m_waitLoop && (m_outcome == ConnectOutcome::Waiting || m_failure.isEmpty() || m_failureFromClose)) {
            noteFailure(text);
            m_failureFromClose = false;
        }
        finishWait(ConnectOutcome::Failed);
        return;
    }
    fire("OnError", OnError, static_cast<QObject *>(this), int(m_socket->error()), text);
}

// The failure of the connection attempt under way. Qt's words for it follow the program's translation,
// so whether it concerns the host is read from the error itself.
void WebSocketComponent::noteFailure(const QString &text)
{
    m_failure = text;
    const QAbstractSocket::SocketError error = m_socket->error();
    // Through a proxy, whatever went wrong stood between us and the host: the proxy not reached, or
    // refusing (Qt reports a 403 to CONNECT as an access error) or closing the tunnel.
    m_failureNamesHost = error == QAbstractSocket::HostNotFoundError || error == QAbstractSocket::RemoteHostClosedError
                         || m_hostNameMismatch || m_viaProxy;
}

void WebSocketComponent::socketTextReceived(const QString &text)
{
    fire("OnDataIn", OnDataIn, static_cast<QObject *>(this), int(DataFormatText), text, text.toUtf8(), true);
}

void WebSocketComponent::socketBinaryReceived(const QByteArray &data)
{
    fire("OnDataIn", OnDataIn, static_cast<QObject *>(this), int(DataFormatBinary), QString::fromUtf8(data), data,
         true);
}

void WebSocketComponent::setLivenessCheck(std::chrono::milliseconds quiet, std::chrono::milliseconds answerWait)
{
    m_quiet = quiet;
    m_answerWait = answerWait;
    stopLivenessCheck();
    if (m_open && m_quiet.count() > 0)
        m_quietTimer->start(m_quiet);
}

void WebSocketComponent::heardFromPeer()
{
    if (!m_open)
        return;
    m_answerTimer->stop();
    if (m_quiet.count() > 0)
        m_quietTimer->start(m_quiet);
}

void WebSocketComponent::quietTooLong()
{
    if (!m_open || m_answerWait.count() <= 0)
        return;
    log(QStringLiteral("Nothing received for %1 s: ping").arg(seconds(m_quiet)));
    m_socket->ping();
    m_answerClock.start();
    m_answerTimer->start(m_answerWait);
}

void WebSocketComponent::noAnswerToPing()
{
    if (!m_open)
        return;
    const DeferredRelease::Scope busy(m_release);
    if (m_answerClock.elapsed() - m_answerTimer->interval() > LateToleranceMs) {
        m_answerClock.start();
        m_answerTimer->start(std::min(m_answerWait, AnswerGrace));
        return;
    }
    // The link is gone without a word (a half-open connection, a proxy that dropped it): end it, so the
    // owner sees it closed and connects anew.
    m_dropReason = QStringLiteral("No answer to a ping within %1 s.").arg(seconds(m_answerWait));
    log(m_dropReason);
    m_aborted = true;
    m_socket->abort();
}

void WebSocketComponent::stopLivenessCheck()
{
    m_quietTimer->stop();
    m_answerTimer->stop();
}

template<typename Handler, typename... Args>
void WebSocketComponent::fire(const char *eventName, const Handler &handler, const Args &...args)
{
    if (!handler)
        return;
    const DeferredRelease::Scope busy(m_release);
    const Handler call = handler; // the handler may reassign the member it was called through
    try {
        call(args...);
    } catch (const AppError &error) {
        reportHandlerError(eventName, error.message());
    } catch (const std::exception &error) {
        reportHandlerError(eventName, QString::fromUtf8(error.what()));
    } catch (...) {
        reportHandlerError(eventName, QStringLiteral("unknown error"));
    }
}

void WebSocketComponent::reportHandlerError(const char *eventName, const QString &message)
{
    const QString description = QStringLiteral("%1: %2").arg(QLatin1String(eventName), message);
    // A failing OnError handler is not reported to itself.
    if (!OnError || m_reportingError || qstrcmp(eventName, "OnError") == 0) {
        qWarning().noquote() << "WebSocketComponent:" << description;
        return;
    }
    m_reportingError = true;
    const auto call = OnError;
    try {
        call(this, EventHandlerError, description);
    } catch (...) {
        qWarning().noquote() << "WebSocketComponent: the OnError handler failed on" << description;
    }
    m_reportingError = false;
}

void WebSocketComponent::log(const QString &message)
{
    if (!OnLog || Config(QStringLiteral("LogLevel")).toInt() < 1)
        return;
    fire("OnLog", OnLog, static_cast<QObject *>(this), 1, message, QStringLiteral("Info"));
}
