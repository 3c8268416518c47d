#include "RestClient.h"

#include "AppError.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>

namespace {

std::atomic<int> g_timeoutForTests{0};

// As many hops as Qt allows when it follows redirects itself.
constexpr int MaxRedirects = 50;

// A request body that Qt cannot replay. Qt rewinds the body in two cases: to send the request again on
// its own when the server closed the connection before or while answering, and to be ready for a 307
// or 308 answer. The first would break the one-attempt rule, so the body refuses to rewind unless a 307
// or 308 has arrived; Qt then fails the request instead of sending it twice. A GET carries an empty one,
// too, since Qt would send a GET again on its own just as readily.
class OneShotBody : public QIODevice
{
public:
    explicit OneShotBody(QByteArray data) : m_data(std::move(data)) { open(QIODevice::ReadOnly); }

    void setReply(const QNetworkReply *reply) { m_reply = reply; }

    bool isSequential() const override { return true; }
    bool reset() override
    {
        if (!m_reply)
            return false;
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 307 && status != 308)
            return false;
        m_position = 0;
        return true;
    }
    qint64 bytesAvailable() const override { return m_data.size() - m_position + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_position >= m_data.size() && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, qint64(m_data.size()) - m_position);
        std::memcpy(data, m_data.constData() + m_position, size_t(count));
        m_position += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_position = 0;
    const QNetworkReply *m_reply = nullptr;
};

struct Hop
{
    QByteArray method;
    QUrl url;
    QByteArray body;
    RestHeaders headers;
};

bool namesHeader(const RestHeaders &headers, const QByteArray &name)
{
    for (const auto &header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QNetworkRequest buildRequest(const Hop &hop)
{
    QNetworkRequest request(hop.url);
    if (!namesHeader(hop.headers, "Accept"))
        request.setRawHeader("Accept", "application/json, text/plain; q=0.9, text/html;q=0.8,");
    if (!namesHeader(hop.headers, "Accept-Charset"))
        request.setRawHeader("Accept-Charset", "UTF-8, *;q=0.8");
    for (const auto &header : hop.headers)
        request.setRawHeader(header.first, header.second);
    request.setHeader(QNetworkRequest::ContentLengthHeader, hop.body.size());

    // The body is read straight from OneShotBody, never buffered where Qt could replay it.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    // Redirects are followed here, one fresh request per hop, so that the https-to-http rule and the
    // one-attempt rule hold on every hop.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // No transfer time-out: it only measures silence, and a server that sends a byte now and then would
    // hold the caller for ever. The caller's deadline bounds the whole request instead (see sendHop).

    if (hop.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        // Certificates are always checked, whatever the process-wide default says.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(tls);
    }
    return request;
}

bool isTransportFailure(QNetworkReply::NetworkError error, bool hasStatus)
{
    if (!hasStatus)
        return true;
    // Codes below 100 are the connection's own failures (closed, time-out, TLS) and may come after the
    // status line; the others with a status are the status itself, which the caller judges.
    return (error > QNetworkReply::NoError && error < 100) || error == QNetworkReply::ContentReSendError
           || error == QNetworkReply::ProtocolFailure;
}

struct HopAnswer
{
    int status = 0;
    QByteArray body;
    QUrl location;
};

HopAnswer sendHop(QNetworkAccessManager &manager, const Hop &hop, const QDeadlineTimer &deadline)
{
    OneShotBody body(hop.body);
    const std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(buildRequest(hop), hop.method, &body));
    body.setReply(reply.get());
    if (!reply->isFinished()) {
        QEventLoop loop; // this worker thread's own loop, never the caller's
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // From connecting to the last byte, every hop included: the abort fails the reply as Qt's own
        // time-out does ("Operation canceled").
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
        limit.start(std::chrono::milliseconds(deadline.remainingTime()));
        loop.exec();
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportFailure(reply->error(), status.isValid())) {
        // This error comes from OneShotBody refusing a replay: the server closed the connection without
        // answering. Qt's own words for that are more use to a user than its "Unknown error".
        if (reply->error() == QNetworkReply::ContentReSendError)
            throw AppError(QCoreApplication::translate("QHttp", "Connection closed"));
        throw AppError(reply->errorString());
    }
    return {status.toInt(), reply->readAll(), reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl()};
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a redirect leads, and what is sent there. Raises when the hop must not be taken.
Hop nextHop(const Hop &hop, int status, const QUrl &location)
{
    Hop next = hop;
    next.url = hop.url.resolved(location);
    const QString from = hop.url.scheme().toLower();
    const QString to = next.url.scheme().toLower();
    if (to != QLatin1String("http") && to != QLatin1String("https"))
        throw AppError(QCoreApplication::translate("QNetworkReply", "Protocol \"%1\" is unknown").arg(to));
    if (from == QLatin1String("https") && to == QLatin1String("http"))
        throw AppError(QCoreApplication::translate("QHttp", "Insecure redirect"));

    // 303 always, and 301/302 after a POST, go on as a GET without the body, as browsers do.
    if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
        next.method = "GET";
        next.body.clear();
        next.headers.removeIf(
            [](const auto &header) { return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
    }
    return next;
}

RestResponse perform(Hop hop, const QDeadlineTimer &deadline)
{
    QNetworkAccessManager manager;
    for (int redirects = 0;; ++redirects) {
        HopAnswer answer = sendHop(manager, hop, deadline);
        if (isRedirect(answer.status) && !answer.location.isEmpty()) {
            if (redirects == MaxRedirects)
                throw AppError(QCoreApplication::translate("QHttp", "Too many redirects"));
            hop = nextHop(hop, answer.status, answer.location);
            continue;
        }
        RestResponse response;
        response.statusCode = answer.status;
        response.content = QString::fromUtf8(answer.body);
        if (!answer.body.isEmpty())
            response.json = parseJson(answer.body);
        return response;
    }
}

// Runs the request on a thread of its own and waits for it there, so the caller's event loop stays
// still: no timer tick or socket frame of the caller runs in the middle of a request.
RestResponse send(Hop hop)
{
    const QDeadlineTimer deadline(RestClient::timeoutMs());
    RestResponse response;
    std::exception_ptr failure;
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            response = perform(std::move(hop), deadline);
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    worker->start();
    worker->wait();
    if (failure)
        std::rethrow_exception(failure);
    return response;
}

} // namespace

RestResponse RestClient::get(const QString &url, const RestHeaders &headers)
{
    return send({"GET", QUrl(url), {}, headers});
}

RestResponse RestClient::post(const QString &url, const QByteArray &body, const RestHeaders &headers)
{
    RestHeaders all = headers;
    if (!namesHeader(all, "Content-Type"))
        all.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return send({"POST", QUrl(url), body, all});
}

void RestClient::setTimeoutForTests(int milliseconds)
{
    g_timeoutForTests = milliseconds;
}

int RestClient::timeoutMs()
{
    const int forTests = g_timeoutForTests;
    return forTests > 0 ? forTests : DefaultTimeoutMs;
}
