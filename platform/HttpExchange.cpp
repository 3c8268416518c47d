/*
 * Carries one HTTP/1.1 request over a fresh socket and hands back either the parsed answer or a
 * failure message. start() picks the proxy, opens the socket and sends the text built by
 * requestText() once the connection is up. Incoming bytes go from onReadable() to the answer
 * reader, and conclude() turns its verdict into a callback; socket errors and early refusals go
 * through failed() instead. Both endings set m_ended before touching the socket, and handlers that
 * run later return on seeing it.
 */
#include "HttpExchange.h"

#include "ProxyChoice.h"
#include "TlsSessionCache.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <optional>
#include <utility>

namespace {

// How much the socket holds before it is read: the answer is taken apart as it comes.
constexpr qint64 ReadPiece = 64 * 1024;

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Looked up in Qt's own "QHttp" context, so an installed Qt translation applies; without one the
// English text comes back.
QString qtHttpText(const char *text)
{
    return QCoreApplication::translate("QHttp", text);
}

// Integer division drops the remainder: 10485760 bytes reads as 10 MB.
QString tooLargeMessage(qint64 maxAnswerBytes)
{
    return QStringLiteral("A resposta do servidor passou do limite de %1 MB e foi recusada")
        .arg(maxAnswerBytes / (1024 * 1024));
}

} // namespace

HttpExchange::HttpExchange(Request request, qint64 maxAnswerBytes, Answered answered, Failed failed, QObject *parent)
    : QObject(parent), m_request(std::move(request)), m_maxAnswerBytes(maxAnswerBytes), m_answered(std::move(answered)),
      m_failed(std::move(failed)), m_reader(maxAnswerBytes)
{}

// Disconnecting comes first because abort() can emit disconnected, which would run onClosed() and
// a callback from an object being destroyed. Neither callback is called here.
HttpExchange::~HttpExchange()
{
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
}

// A bad scheme or a missing proxy is reported before this returns, so the failure callback may run
// inside start().
void HttpExchange::start()
{
    const QUrl &url = m_request.url;
    const bool https = isHttps(url);
    if (!https && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0) {
        failed(QCoreApplication::translate("QNetworkReply", "Protocol \"%1\" is unknown").arg(url.scheme()));
        return;
    }
    const std::optional<QNetworkProxy> proxy = proxyForAddress(url);
    if (!proxy) {
        failed(QCoreApplication::translate("QNetworkAccessBackend", "No suitable proxy found"));
        return;
    }
    // Plain http goes to an http proxy as a request for the whole address; anything else through a
    // proxy goes through a tunnel the socket opens.
    m_proxy = *proxy;
    m_viaHttpProxy =
        !https && (proxy->type() == QNetworkProxy::HttpProxy || proxy->type() == QNetworkProxy::HttpCachingProxy);

    QSslSocket *tls = nullptr;
    if (https) {
        tls = new QSslSocket(this);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Certificates are always checked, whatever the process-wide default says.
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        tls->setSslConfiguration(
            TlsSessionCache::offered(configuration, url.host(QUrl::FullyEncoded), quint16(url.port(443))));
        m_socket = tls;
    } else {
        m_socket = new QTcpSocket(this);
    }
    // A full buffer makes the socket stop taking data from the network, so a fast server cannot
    // fill memory ahead of the reader and its bound.
    m_socket->setReadBufferSize(ReadPiece);
    // When the http proxy is itself the host connected to, the socket must not use it as a proxy
    // too, or it would try to reach the proxy through the proxy.
    m_socket->setProxy(m_viaHttpProxy ? QNetworkProxy(QNetworkProxy::NoProxy) : m_proxy);

    // Built only now because requestText() depends on m_viaHttpProxy and m_proxy.
    const QByteArray text = requestText();
    const auto send = [this, text] { m_socket->write(text); };
    connect(m_socket, &QAbstractSocket::readyRead, this, &HttpExchange::onReadable);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HttpExchange::onClosed);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::onSocketError);
    // An untrusted certificate is never let through: the handshake fails with the reason.
    const QString host = url.host(QUrl::FullyEncoded);
    const quint16 port = quint16(url.port(https ? 443 : 80));
    if (tls) {
        // Waits for encrypted rather than connected, so the request is written only after the
        // handshake has succeeded.
        connect(tls, &QSslSocket::encrypted, this, send);
        tls->connectToHostEncrypted(host, port);
    } else {
        connect(m_socket, &QAbstractSocket::connected, this, send);
        if (m_viaHttpProxy)
            m_socket->connectToHost(m_proxy.hostName(), m_proxy.port());
        else
            m_socket->connectToHost(host, port);
    }
}

void HttpExchange::stop(const QString &message)
{
    failed(message);
}

// The request as Qt's network manager frames it, less what would keep the connection open.
QByteArray HttpExchange::requestText() const
{
    QUrl url = m_request.url;
    QUrl::FormattingOptions format(QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded);
    if (!m_viaHttpProxy)
        format |= QUrl::RemoveScheme | QUrl::RemoveAuthority;
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;

    QByteArray host;
    const QString hostName = url.host(QUrl::FullyEncoded);
    // QUrl gives an IPv6 host without brackets; ::1 must become [::1], or a port after it could
    // not be told apart.
    if (QHostAddress(hostName).protocol() == QAbstractSocket::IPv6Protocol)
        host = '[' + hostName.toLatin1() + ']';
    else
        host = hostName.toLatin1();
    // port() is -1 when the address names none, and the header then leaves the default port out.
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());

    QByteArray text = m_request.method + ' ' + url.toEncoded(format) + " HTTP/1.1\r\nHost: " + host + "\r\n";
    const auto add = [&text](const QByteArray &name, const QByteArray &value) { text += name + ": " + value + "\r\n"; };
    for (const auto &header : m_request.headers)
        if (header.first.compare("Host", Qt::CaseInsensitive) != 0
            && header.first.compare("Content-Length", Qt::CaseInsensitive) != 0
            && header.first.compare("Connection", Qt::CaseInsensitive) != 0)
            add(header.first, header.second);
    // An empty POST still states a length of 0, so the server does not wait for a body; a GET
    // without a body sends no length.
    if (!m_request.body.isEmpty() || m_request.method != "GET")
        add("Content-Length", QByteArray::number(m_request.body.size()));
    add("Connection", "close");
    // Needed here because the socket does not know about the proxy in this mode; for tunnels the
    // credentials travel with m_proxy.
    if (m_viaHttpProxy && !m_proxy.user().isEmpty())
        add("Proxy-Authorization",
            "Basic " + (m_proxy.user() + QLatin1Char(':') + m_proxy.password()).toUtf8().toBase64());
    return text + "\r\n" + m_request.body;
}

void HttpExchange::onReadable()
{
    // conclude() may run the caller's callback inside this loop, and m_ended is read again
    // afterwards, so the object must outlive the callback.
    while (!m_ended && m_socket->bytesAvailable() > 0) {
        const QByteArray piece = m_socket->read(qMin(m_socket->bytesAvailable(), ReadPiece));
        if (m_reader.read(piece) != HttpAnswerReader::State::Reading)
            conclude();
    }
}

void HttpExchange::onClosed()
{
    if (m_ended)
        return;
    // Bytes that came just before the close may still sit in the socket's buffer; judging first
    // would cut the answer short.
    onReadable();
    if (m_ended)
        return;
    // The reader leaves Reading here, as Done for a body that runs to the close and Failed
    // otherwise, so conclude() always ends the exchange.
    m_reader.closed();
    conclude();
}

void HttpExchange::onSocketError()
{
    if (m_ended)
        return;
    // The server closing the connection ends a body that runs to the close; the reader judges.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError) {
        // The disconnected signal may follow for the same close; m_ended turns that second call
        // into nothing.
        onClosed();
        return;
    }
    failed(socketFailure());
}

// The socket's failure in the words Qt's network manager uses for it.
QString HttpExchange::socketFailure() const
{
    switch (m_socket->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return qtHttpText("Connection refused");
    case QAbstractSocket::HostNotFoundError:
        return qtHttpText("Host %1 not found").arg(m_request.url.host());
    case QAbstractSocket::SslHandshakeFailedError:
        return qtHttpText("SSL handshake failed") + QLatin1String(": ") + m_socket->errorString();
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return qtHttpText("Proxy requires authentication");
    default:
        return m_socket->errorString();
    }
}

void HttpExchange::conclude()
{
    if (m_ended)
        return;
    switch (m_reader.state()) {
    case HttpAnswerReader::State::Reading:
        return;
    case HttpAnswerReader::State::Failed:
        switch (m_reader.failure()) {
        case HttpAnswerReader::Failure::TooLarge:
            failed(tooLargeMessage(m_maxAnswerBytes));
            return;
        case HttpAnswerReader::Failure::Corrupt:
            failed(qtHttpText("Data corrupted"));
            return;
        // What remains is a connection closed before the answer was whole.
        default:
            failed(qtHttpText("Connection closed"));
            return;
        }
    case HttpAnswerReader::State::Done:
        // The proxy's own refusal is no answer of the server's, as when it refuses a tunnel.
        if (m_viaHttpProxy && m_reader.answer().statusCode == 407) {
            failed(qtHttpText("Proxy requires authentication"));
            return;
        }
        break;
    }
    // Set before abort(), whose signals must not restart the ending, and before the callback, so a
    // stop() called from within it does nothing.
    m_ended = true;
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    // By now the server has sent the session it lets the next connection resume.
    if (const auto *tls = qobject_cast<QSslSocket *>(m_socket); tls && tls->isEncrypted())
        TlsSessionCache::keep(m_request.url.host(QUrl::FullyEncoded), quint16(m_request.url.port(443)),
                              tls->sslConfiguration());
    m_socket->abort();
    // Comes last: the answer is moved out of the reader, which holds no usable one afterwards.
    m_answered(m_reader.takeAnswer());
}

// The first ending wins, so a stop() after an answer is ignored. m_socket is still null when
// start() refuses the address.
void HttpExchange::failed(const QString &message)
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
    m_failed(message);
}
