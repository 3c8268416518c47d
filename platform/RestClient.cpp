#include "RestClient.h"

#include "AppError.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QIODevice>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace {

std::atomic<int> g_timeoutForTests{0};

// As many hops as Qt allows when it follows redirects itself.
constexpr int MaxRedirects = 50;

// The largest answer a call takes, as it arrives (decompressed): the program's largest real one, a
// state's municipalities, is tens of KB. A server streaming without end would otherwise fill memory
// long before the deadline.
constexpr qint64 MaxAnswerBytes = 4 * 1024 * 1024;

QString answerTooLargeMessage()
{
    return QStringLiteral("A resposta do servidor passou do limite de %1 MB e foi recusada")
        .arg(MaxAnswerBytes / (1024 * 1024));
}

// The deadline ends a call with the network layer's own words for a time-out, not the "Operation
// canceled" that aborting the reply leaves behind.
QString timeoutMessage()
{
    return QCoreApplication::translate("QAbstractSocket", "Socket operation timed out");
}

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
    // Every request has a connection of its own (see CallRunner), and the server is told so.
    request.setRawHeader("Connection", "close");

    // The body is read straight from OneShotBody, never buffered where Qt could replay it.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    // Redirects are followed here, one fresh request per hop, so that the https-to-http rule and the
    // one-attempt rule hold on every hop.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // No transfer time-out: it only measures silence, and a server that sends a byte now and then would
    // hold the caller for ever. The caller's deadline bounds the whole request instead (see CallRunner).
    // Cookies are kept per call, never in the manager that every call shares.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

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

// One call as the caller hands it over and waits for it.
struct Call
{
    Call(Hop first, const QDeadlineTimer &until) : hop(std::move(first)), deadline(until) {}

    Hop hop;
    QDeadlineTimer deadline;
    RestResponse response;
    std::exception_ptr failure;
    QSemaphore done;
};

// Carries one call through its hops on the network thread, without blocking that thread, and frees
// itself once the call is answered.
class CallRunner : public QObject
{
public:
    CallRunner(QNetworkAccessManager &manager, std::shared_ptr<Call> call, std::function<void()> whenDone)
        : m_manager(manager), m_call(std::move(call)), m_hop(m_call->hop), m_whenDone(std::move(whenDone))
    {
        // From connecting to the last byte, every hop included.
        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this, [this] { stop(timeoutMessage()); });
    }

    void start()
    {
        m_limit.start(std::chrono::milliseconds(m_call->deadline.remainingTime()));
        sendHop();
    }

private:
    void sendHop()
    {
        QNetworkRequest request = buildRequest(m_hop);
        // The cookies a server set on an earlier hop of this call go along; none outlive the call.
        const QList<QNetworkCookie> cookies = m_cookies.cookiesForUrl(m_hop.url);
        if (!cookies.isEmpty() && !namesHeader(m_hop.headers, "Cookie"))
            request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));

        auto *body = new OneShotBody(m_hop.body);
        QNetworkReply *reply = m_manager.sendCustomRequest(request, m_hop.method, body);
        body->setParent(reply);
        body->setReply(reply);
        m_reply = reply;
        m_body.clear();
        connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
        // The answer is taken as it comes, so that Qt holds none of it and the bound is checked as it grows.
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
            if (reply == m_reply && reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > MaxAnswerBytes)
                stop(answerTooLargeMessage());
        });
        connect(reply, &QNetworkReply::readyRead, this, [this, reply] { take(reply); });
        // Qt fails a reply whose compressed body inflates too far without ever finishing it.
        connect(reply, &QNetworkReply::errorOccurred, this, [this, reply] {
            QMetaObject::invokeMethod(
                this,
                [this, reply] {
                    if (reply == m_reply)
                        finished(reply);
                },
                Qt::QueuedConnection);
        });
        if (m_call->deadline.hasExpired() || !m_limit.isActive()) // it ran out between two hops
            stop(timeoutMessage());
        else if (reply->isFinished())
            QMetaObject::invokeMethod(
                this, [this, reply] { finished(reply); }, Qt::QueuedConnection);
    }

    // Ends the hop under way with this message, whatever the reply says when it finishes.
    void stop(const QString &message)
    {
        if (!m_reply || !m_stopMessage.isEmpty())
            return;
        m_stopMessage = message;
        m_reply->abort();
    }

    void take(QNetworkReply *reply)
    {
        if (reply != m_reply || !m_stopMessage.isEmpty())
            return;
        const qint64 room = MaxAnswerBytes - m_body.size();
        m_body += reply->read(room + 1);
        if (m_body.size() > MaxAnswerBytes) {
            m_body.clear();
            stop(answerTooLargeMessage());
        }
    }

    void finished(QNetworkReply *reply)
    {
        if (reply != m_reply)
            return;
        take(reply);
        m_reply = nullptr;
        reply->deleteLater();
        bool again = false;
        try {
            if (!m_stopMessage.isEmpty())
                throw AppError(m_stopMessage);
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (isTransportFailure(reply->error(), status.isValid())) {
                // This error comes from OneShotBody refusing a replay: the server closed the connection
                // without answering. Qt's own words for that are more use to a user than its "Unknown
                // error".
                if (reply->error() == QNetworkReply::ContentReSendError)
                    throw AppError(QCoreApplication::translate("QHttp", "Connection closed"));
                throw AppError(reply->errorString());
            }
            m_cookies.setCookiesFromUrl(reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>(),
                                        m_hop.url);
            const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            if (isRedirect(status.toInt()) && !location.isEmpty()) {
                if (m_redirects == MaxRedirects)
                    throw AppError(QCoreApplication::translate("QHttp", "Too many redirects"));
                ++m_redirects;
                m_hop = nextHop(m_hop, status.toInt(), location);
                again = true;
            } else {
                const QByteArray body = std::exchange(m_body, {});
                m_call->response.statusCode = status.toInt();
                m_call->response.content = QString::fromUtf8(body);
                if (!body.isEmpty())
                    m_call->response.json = parseJson(body);
            }
        } catch (...) {
            m_call->failure = std::current_exception();
        }
        // Once the reply is gone, its connection goes too, whatever the server offered: Qt would keep it
        // for the next request, and a server that closes it meanwhile would cost that request. Every
        // request thus has a connection of its own.
        QMetaObject::invokeMethod(
            this,
            [this, again] {
                m_manager.clearConnectionCache();
                if (again)
                    sendHop();
                else
                    complete();
            },
            Qt::QueuedConnection);
    }

    void complete()
    {
        m_limit.stop();
        m_call->done.release();
        m_whenDone();
        deleteLater();
    }

    QNetworkAccessManager &m_manager;
    const std::shared_ptr<Call> m_call;
    Hop m_hop;
    const std::function<void()> m_whenDone;
    QNetworkCookieJar m_cookies;
    QTimer m_limit;
    QNetworkReply *m_reply = nullptr;
    QByteArray m_body;     // the answer of the hop under way, as far as it has come
    QString m_stopMessage; // why the hop under way was ended early
    int m_redirects = 0;
};

// Lives on the network thread with the one network manager. Calls take turns (in this program they
// all come from the user interface's thread anyway): with one call at a time, no connection is ever
// shared between two of them.
class NetworkHome : public QObject
{
public:
    void enqueue(std::shared_ptr<Call> call)
    {
        m_waiting.push_back(std::move(call));
        startNext();
    }

private:
    void startNext()
    {
        if (m_busy || m_waiting.empty())
            return;
        if (!m_manager)
            m_manager = new QNetworkAccessManager(this);
        m_busy = true;
        std::shared_ptr<Call> call = std::move(m_waiting.front());
        m_waiting.pop_front();
        (new CallRunner(*m_manager, std::move(call), [this] {
            m_busy = false;
            startNext();
        }))->start();
    }

    QNetworkAccessManager *m_manager = nullptr;
    std::deque<std::shared_ptr<Call>> m_waiting;
    bool m_busy = false;
};

// The thread every call runs on, started by the first call and kept until the application object goes.
QMutex g_networkMutex;
QThread *g_networkThread = nullptr;
NetworkHome *g_networkHome = nullptr; // lives on g_networkThread

void stopNetworkThread()
{
    const QMutexLocker lock(&g_networkMutex);
    if (!g_networkThread)
        return;
    // Deleted on its thread as that finishes, with the network manager and its connections.
    QObject::connect(g_networkThread, &QThread::finished, g_networkHome, &QObject::deleteLater);
    g_networkThread->quit();
    g_networkThread->wait();
    delete g_networkThread;
    g_networkThread = nullptr;
    g_networkHome = nullptr;
}

// Stops the thread at the end of a program that never had an application object.
struct NetworkThreadStopper
{
    ~NetworkThreadStopper() { stopNetworkThread(); }
} g_networkThreadStopper;

void handOver(const std::shared_ptr<Call> &call)
{
    const QMutexLocker lock(&g_networkMutex);
    if (!g_networkThread) {
        g_networkThread = new QThread;
        g_networkThread->setObjectName(QStringLiteral("RestClient"));
        g_networkHome = new NetworkHome;
        g_networkHome->moveToThread(g_networkThread);
        g_networkThread->start();
        // Before the application object goes: the network layer needs it to the end.
        if (QCoreApplication::instance())
            qAddPostRoutine(stopNetworkThread);
    }
    NetworkHome *home = g_networkHome;
    QMetaObject::invokeMethod(
        home, [home, call] { home->enqueue(call); }, Qt::QueuedConnection);
}

// The request runs on the network thread while the caller waits here, so the caller's event loop stays
// still: no timer tick or socket frame of the caller runs in the middle of a request.
RestResponse send(Hop hop)
{
    const auto call = std::make_shared<Call>(std::move(hop), QDeadlineTimer(RestClient::timeoutMs()));
    handOver(call);
    call->done.acquire();
    if (call->failure)
        std::rethrow_exception(call->failure);
    return std::move(call->response);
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
