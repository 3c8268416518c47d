#include "RestClient.h"

#include "AppError.h"
#include "HttpExchange.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocale>
#include <QMutex>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace {

std::atomic<int> g_timeoutForTests{0};

// As many hops as Qt's network manager allows when it follows redirects itself.
constexpr int MaxRedirects = 50;

// The largest answer a call takes, as it arrives (decompressed): the program's largest real one, a
// state's municipalities, is tens of KB. A server streaming without end would otherwise fill memory
// long before the deadline.
constexpr qint64 MaxAnswerBytes = 4 * 1024 * 1024;

// The deadline ends a call with the network layer's own words for a time-out.
QString timeoutMessage()
{
    return QCoreApplication::translate("QAbstractSocket", "Socket operation timed out");
}

// One request of a call: the first, or one a redirect leads to. Its headers are the caller's.
using Hop = HttpExchange::Request;

// The language header Qt's network manager sends: the system's locale, then English.
QByteArray acceptLanguage()
{
    const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (locale == QLatin1String("C"))
        return "en,*";
    if (locale.startsWith(QLatin1String("en-")))
        return locale.toLatin1() + ",*";
    return locale.toLatin1() + ",en,*";
}

// The headers of a hop as they go out: the client's defaults, each unless the caller names its own,
// then the caller's. Every default header of a request is written here and nowhere else.
HttpHeaders withDefaults(const Hop &hop)
{
    HttpHeaders headers;
    const auto byDefault = [&](const QByteArray &name, const QByteArray &value) {
        if (!namesHeader(hop.headers, name))
            headers.append(qMakePair(name, value));
    };
    byDefault("Accept", "application/json, text/plain; q=0.9, text/html;q=0.8,");
    byDefault("Accept-Charset", "UTF-8, *;q=0.8");
    if (hop.method == "POST")
        byDefault("Content-Type", "application/json");
    byDefault("Accept-Encoding", "gzip, deflate");
    byDefault("Accept-Language", acceptLanguage());
    byDefault("User-Agent", "Mozilla/5.0");
    headers.append(hop.headers);
    return headers;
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

// Carries one call through its hops on the network thread, one exchange (and connection) per hop,
// without blocking that thread, and frees itself once the call is answered.
class CallRunner : public QObject
{
public:
    CallRunner(std::shared_ptr<Call> call, std::function<void()> whenDone)
        : m_call(std::move(call)), m_hop(m_call->hop), m_whenDone(std::move(whenDone))
    {
        // From connecting to the last byte, every hop included.
        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this, [this] {
            if (m_exchange)
                m_exchange->stop(timeoutMessage());
        });
    }

    void start()
    {
        m_limit.start(std::chrono::milliseconds(m_call->deadline.remainingTime()));
        sendHop();
    }

private:
    void sendHop()
    {
        if (m_call->deadline.hasExpired() || !m_limit.isActive()) { // it ran out between two hops
            m_call->failure = std::make_exception_ptr(AppError(timeoutMessage()));
            complete();
            return;
        }
        HttpExchange::Request request = m_hop;
        request.headers = withDefaults(m_hop);
        // The cookies a server set on an earlier hop of this call go along; none outlive the call.
        const QList<QNetworkCookie> cookies = m_cookies.cookiesForUrl(m_hop.url);
        if (!cookies.isEmpty() && !namesHeader(m_hop.headers, "Cookie")) {
            QList<QByteArray> pairs;
            for (const QNetworkCookie &cookie : cookies)
                pairs.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
            request.headers.append(qMakePair(QByteArray("Cookie"), pairs.join("; ")));
        }
        m_exchange = new HttpExchange(
            std::move(request), MaxAnswerBytes, [this](HttpAnswer answer) { answered(std::move(answer)); },
            [this](const QString &message) {
                retireExchange();
                m_call->failure = std::make_exception_ptr(AppError(message));
                complete();
            },
            this);
        m_exchange->start();
    }

    void retireExchange()
    {
        m_exchange->deleteLater();
        m_exchange = nullptr;
    }

    void answered(HttpAnswer answer)
    {
        retireExchange();
        try {
            QList<QNetworkCookie> cookies;
            for (const QByteArray &value : answer.headerValues("Set-Cookie"))
                cookies.append(QNetworkCookie::parseCookies(value));
            m_cookies.setCookiesFromUrl(cookies, m_hop.url);
            const QByteArray location = answer.header("Location");
            if (isRedirect(answer.statusCode) && !location.isEmpty()) {
                if (m_redirects == MaxRedirects)
                    throw AppError(QCoreApplication::translate("QHttp", "Too many redirects"));
                ++m_redirects;
                m_hop = nextHop(m_hop, answer.statusCode, QUrl::fromEncoded(location));
                sendHop();
                return;
            }
            m_call->response.statusCode = answer.statusCode;
            m_call->response.content = QString::fromUtf8(answer.body);
            if (!answer.body.isEmpty())
                m_call->response.json = parseJson(answer.body);
        } catch (...) {
            m_call->failure = std::current_exception();
        }
        complete();
    }

    void complete()
    {
        m_limit.stop();
        m_call->done.release();
        m_whenDone();
        deleteLater();
    }

    const std::shared_ptr<Call> m_call;
    Hop m_hop;
    const std::function<void()> m_whenDone;
    QNetworkCookieJar m_cookies;
    QTimer m_limit;
    HttpExchange *m_exchange = nullptr; // the hop under way
    int m_redirects = 0;
};

// Lives on the network thread. Calls take turns (in this program they all come from the user
// interface's thread anyway).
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
        m_busy = true;
        std::shared_ptr<Call> call = std::move(m_waiting.front());
        m_waiting.pop_front();
        (new CallRunner(std::move(call), [this] {
            m_busy = false;
            startNext();
        }))->start();
    }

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
    // Deleted on its thread as that finishes, with any exchange still under way.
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
    return send({"GET", QUrl(url), headers, {}});
}

RestResponse RestClient::post(const QString &url, const QByteArray &body, const RestHeaders &headers)
{
    return send({"POST", QUrl(url), headers, body});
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
