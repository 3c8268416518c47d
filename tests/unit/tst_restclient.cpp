#include "CaughtError.h"
#include "FixtureHttpServer.h"
#include "ProxyChoice.h"
#include "RestClient.h"
#include "TlsSessionCache.h"
#include "WineCheck.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QtTest>

namespace {

// Makes the loopback certificate trusted for as long as it lives, as a CA known to the system would be.
class TrustLoopbackCertificate
{
public:
    // The present default is kept before anything changes. Only a copy gets the extra certificate,
    // so the destructor can put the original back as it was.
    TrustLoopbackCertificate() : m_saved(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = m_saved;
        trusting.addCaCertificate(FixtureHttpServer::loopbackIdentity().certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    // Restores the default even when a failing check leaves the test early. Without that,
    // untrustedCertificateRaises() would find the certificate accepted.
    ~TrustLoopbackCertificate() { QSslConfiguration::setDefaultConfiguration(m_saved); }

private:
    QSslConfiguration m_saved;
};

// How much more memory an endless answer may cost: unbounded, it took GBs within seconds. Bounded, the
// answer is taken apart as it comes, so the peak is about the 4 MB the body may reach (a compressed one
// is inflated a piece at a time). AddressSanitizer keeps freed blocks aside (256 MB by default) before it
// gives them back, which counts as held here.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 MemoryGrowthBound = 512 * 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr qint64 MemoryGrowthBound = 512 * 1024 * 1024;
#else
constexpr qint64 MemoryGrowthBound = 16 * 1024 * 1024;
#endif
#else
constexpr qint64 MemoryGrowthBound = 16 * 1024 * 1024;
#endif

// The most memory the process has held so far; -1 where the system does not tell.
qint64 peakMemoryBytes()
{
    // The figure is the process's high-water mark and never falls, so memory taken and freed again
    // during a call still shows afterwards.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Read as a whole because files under /proc report a size of 0, so a loop that trusted the
    // size would stop before the first line.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Names a proxy per scheme of the address asked about, as a system configured per scheme does; a
// query without an address (a raw connection) gets none.
class ProxyPerScheme : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        const QString scheme = query.url().scheme();
        if (scheme == QLatin1String("https"))
            return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("tls-proxy.invalid"), 3129)};
        if (scheme == QLatin1String("http"))
            return {QNetworkProxy(QNetworkProxy::HttpCachingProxy, QStringLiteral("cache.invalid"), 3128),
                    QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("plain-proxy.invalid"), 3130)};
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
};

} // namespace

class TestRestClient : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test and every data row, also after a failed one. Zero brings back the
    // default, as timeoutDefaultIs30Seconds() finds it.
    void cleanup() { RestClient::setTimeoutForTests(0); }

    void oneAttempt_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("raises");
        // Both methods get the same rows, as sending a POST twice could do harm that a repeated
        // GET would not.
        for (const char *method : {"GET", "POST"}) {
            QTest::addRow("%s answered 500", method)
                << QByteArray(method) << int(FixtureHttpServer::Answer::Kind::Respond) << false;
            QTest::addRow("%s closed without answer", method)
                << QByteArray(method) << int(FixtureHttpServer::Answer::Kind::Close) << true;
        }
    }
    void oneAttempt()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, kind);
        QFETCH(bool, raises);
        FixtureHttpServer server;
        FixtureHttpServer::Answer answer;
        answer.kind = FixtureHttpServer::Answer::Kind(kind);
        // Used only by the rows that respond; the closing rows send no status at all.
        answer.status = 500;
        server.setAnswer("/x", answer);

        const QString error = errorOf([&] {
            const RestResponse response =
                method == "GET" ? RestClient::get(server.url("/x")) : RestClient::post(server.url("/x"), "{}");
            // A failed comparison returns from the lambda only, so the test goes on to the checks
            // below, though it is already marked as failed.
            QCOMPARE(response.statusCode, 500);
        });
        if (raises)
            QCOMPARE(error, QStringLiteral("Connection closed"));
        else
            QCOMPARE(error, QStringLiteral("<no error>"));
        // Holds for both kinds of row: neither a server error nor a dropped connection makes the
        // client try again.
        QCOMPARE(server.requestCount(), 1);
    }

    // A connection the server offers to keep is never used for a later call, so the server closing it
    // while it idles can never cost a call: the next call goes on a connection of its own, is seen once
    // by the server, and fails only when the server closes that connection without answering.
    void keptConnectionIsNotReused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("keepOpenMs"); // how long the server keeps the first call's connection
        QTest::addColumn<int>("pauseMs");    // between the two calls
        QTest::addColumn<bool>("answered");  // whether the server answers the second call
        for (const char *method : {"GET", "POST"}) {
            // The server drops the connection after 50 ms and the second call starts after 300, so
            // a client that kept the connection would find it dead.
            QTest::addRow("%s after the server closed the idle connection", method)
                << QByteArray(method) << 50 << 300 << true;
            // Kept for a minute with no pause between the calls: the connection is alive and would
            // be the natural one to reuse.
            QTest::addRow("%s while the server keeps the connection", method)
                << QByteArray(method) << 60000 << 0 << true;
            // Here the second call must fail, with one request seen; a silent retry would show as
            // a third request.
            QTest::addRow("%s to a server that closes without answering", method)
                << QByteArray(method) << 60000 << 0 << false;
        }
    }
    void keptConnectionIsNotReused()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, keepOpenMs);
        QFETCH(int, pauseMs);
        QFETCH(bool, answered);
        FixtureHttpServer server;
        FixtureHttpServer::Answer kept;
        kept.body = "first";
        kept.keepOpenMs = keepOpenMs;
        server.setAnswer("/first", kept);
        if (answered)
            server.answer("/second", 200, "second");
        else
            server.closeWithoutAnswer("/second");
        const auto call = [&](const char *path) {
            return method == "GET" ? RestClient::get(server.url(QLatin1String(path)))
                                   : RestClient::post(server.url(QLatin1String(path)), "{}");
        };

        QCOMPARE(call("/first").content, QStringLiteral("first"));
        // Blocks this thread, so the client gets no events of this thread either in which it could
        // notice the closed connection.
        QThread::msleep(pauseMs);
        RestResponse second;
        const QString error = errorOf([&] { second = call("/second"); });

        const auto requests = server.requests();
        // Checked before at(1) is used, which needs a second entry to exist. One request for each
        // call also means that nothing was sent again.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).path, QByteArray("/second"));
        QVERIFY2(!requests.at(1).reused, "the second call went on the first call's connection");
        QCOMPARE(error, answered ? QStringLiteral("<no error>") : QStringLiteral("Connection closed"));
        if (answered)
            QCOMPARE(second.content, QStringLiteral("second"));
    }

    // Depends on no override being active, which cleanup() ensures whatever ran before.
    void timeoutDefaultIs30Seconds() { QCOMPARE(RestClient::timeoutMs(), 30000); }

    void timeoutRaises()
    {
        FixtureHttpServer server;
        server.hang("/slow");
        // Time enough for the request to reach the server on a loaded machine.
        RestClient::setTimeoutForTests(2000);
        QElapsedTimer clock;
        clock.start();
        const QString error = errorOf([&] { RestClient::get(server.url("/slow")); });
        QCOMPARE(error, QStringLiteral("Socket operation timed out")); // not "Operation canceled"
        // 100 ms of slack below the 2000 that were set, for clocks and timers that do not agree
        // exactly.
        QVERIFY(clock.elapsed() >= 1900);
        // Less than the default of 30000, so a call that ignored the injected value would fail
        // here, while a slow machine has plenty of room.
        QVERIFY2(clock.elapsed() < 20000, "the injected time-out was not used");
        // Waits because the server may count the request slightly later than the client gives up.
        QTRY_COMPARE(server.requestCount(), 1);
    }

    // A server that answers without end, fast: the call fails as soon as the answer passes the bound,
    // long before the deadline, and holds no more than that meanwhile, whether the flood is in the
    // body, in a length announced beforehand, in a small compressed body or in endless headers.
    void endlessAnswerFailsAtTheBound_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("withinMs");
        const QString tooLarge = QStringLiteral("A resposta do servidor passou do limite de 4 MB e foi recusada");
        QTest::newRow("body") << QStringLiteral("body") << tooLarge << 10000;
        QTest::newRow("announced length") << QStringLiteral("length") << tooLarge << 10000;
        QTest::newRow("compressed body") << QStringLiteral("gzip") << tooLarge << 10000;
        QTest::newRow("headers") << QStringLiteral("headers") << tooLarge << 10000;
    }
    void endlessAnswerFailsAtTheBound()
    {
        QFETCH(QString, kind);
        QFETCH(int, withinMs);
        FixtureHttpServer server;
        const QByteArray chunk(64 * 1024, 'x');
        if (kind == QLatin1String("body")) {
            server.endless("/big", chunk);
        } else if (kind == QLatin1String("length")) {
            server.endless("/big", chunk, {{"Content-Length", "10000000"}});
        } else if (kind == QLatin1String("gzip")) {
            // Each piece inflates to 1 MiB of zeros: a few KB on the line are GBs in memory.
            QFile zeros(QStringLiteral(BREVORA_TEST_DATA_DIR "/zeros-1MiB.deflate"));
            QVERIFY(zeros.open(QIODevice::ReadOnly));
            server.endless("/big", zeros.readAll(), {{"Content-Encoding", "gzip"}},
                           QByteArrayLiteral("\x1f\x8b\x08\0\0\0\0\0\0\x03"));
        } else {
            server.endlessHead("/big", "X-Filler: " + QByteArray(1000, 'y') + "\r\n");
        }
        RestClient::setTimeoutForTests(20000);
        const qint64 peakBefore = peakMemoryBytes();
        QElapsedTimer clock;
        clock.start();
        const QString error = errorOf([&] { RestClient::get(server.url("/big")); });
        QTEST(error, "expected");
        QVERIFY2(clock.elapsed() < withinMs, qPrintable(QString::number(clock.elapsed())));
        if (peakBefore >= 0) {
            const qint64 growth = peakMemoryBytes() - peakBefore;
            QVERIFY2(growth < MemoryGrowthBound, qPrintable(QStringLiteral("%1 MB more").arg(growth >> 20)));
        }
    }

    // The bound covers the whole request: a server that keeps the line busy with a byte now and then
    // is cut off at the bound like one that says nothing.
    void dripIsCutAtTheBound_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("GET") << QByteArray("GET");
        QTest::newRow("POST") << QByteArray("POST");
    }
    void dripIsCutAtTheBound()
    {
        QFETCH(QByteArray, method);
        FixtureHttpServer server;
        // 16 s in all, never 50 ms without a byte. The bound leaves the request time to reach the
        // server on a loaded machine (the first call of a program starts its network thread).
        server.drip("/drip", QByteArray(320, 'x'), 50);
        // Far longer than the 50 ms between bytes, so a limit that started again with each byte
        // would never be reached before the body ended.
        RestClient::setTimeoutForTests(3000);
        QElapsedTimer clock;
        clock.start();
        const QString error = errorOf([&] {
            method == "GET" ? RestClient::get(server.url("/drip")) : RestClient::post(server.url("/drip"), "{}");
        });
        QCOMPARE(error, QStringLiteral("Socket operation timed out"));
        // Cut off long before the server would have finished.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE(server.requestCount(), 1);
    }

    void boundCoversEveryHop()
    {
        // Three addresses lead to each other in a circle, each after 300 ms. No single hop comes
        // near the 2000 ms limit, so only a clock that runs on across hops can end the call with
        // this error.
        FixtureHttpServer server;
        FixtureHttpServer::Answer slowHop;
        slowHop.delayMs = 300;
        slowHop.status = 302;
        slowHop.headers = {{"Location", "/b"}};
        server.setAnswer("/a", slowHop);
        slowHop.headers = {{"Location", "/c"}};
        server.setAnswer("/b", slowHop);
        slowHop.headers = {{"Location", "/a"}};
        server.setAnswer("/c", slowHop);
        RestClient::setTimeoutForTests(2000);
        QCOMPARE(errorOf([&] { RestClient::get(server.url("/a")); }), QStringLiteral("Socket operation timed out"));
        // Several hops went by, and the bound ended them long before the redirect limit (50) could.
        QVERIFY2(server.requestCount() >= 2 && server.requestCount() <= 10,
                 qPrintable(QString::number(server.requestCount())));
    }

    // The server breaks the connection in the middle of the body: the request fails (a cut answer is no
    // answer), and is not sent again behind the caller's back.
    void cutShortIsSentOnce_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("GET") << QByteArray("GET");
        QTest::newRow("POST") << QByteArray("POST");
    }
    void cutShortIsSentOnce()
    {
        QFETCH(QByteArray, method);
        FixtureHttpServer server;
        // Half a JSON object arrives before the break. It must not be handed to the caller as if
        // it were the answer.
        server.cutShort("/cut", "{\"total\":");
        const QString error = errorOf([&] {
            method == "GET" ? RestClient::get(server.url("/cut")) : RestClient::post(server.url("/cut"), "{}");
        });
        QCOMPARE(error, QStringLiteral("Connection closed"));
        // The same for POST as for GET: the server may already have acted on the request.
        QCOMPARE(server.requestCount(), 1);
    }

    void callerEventLoopDoesNotRun()
    {
        FixtureHttpServer server;
        FixtureHttpServer::Answer slow;
        slow.delayMs = 300;
        server.setAnswer("/slow", slow);
        bool ticked = false;
        // Due at once, so it would fire as soon as anything ran this thread's event loop during
        // the 300 ms of the request.
        QTimer::singleShot(0, this, [&] { ticked = true; });
        const RestResponse response = RestClient::get(server.url("/slow"));
        QCOMPARE(response.statusCode, 200);
        QVERIFY2(!ticked, "a timer of the caller ran during the request");
        // Shows that the timer was really pending, and lets it fire while the variable it captured
        // by reference still exists.
        QTRY_VERIFY(ticked);
    }

    void redirectFollowed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("finalMethod");
        QTest::addColumn<QByteArray>("finalBody");
        QTest::newRow("302 GET") << 302 << QByteArray("GET") << QByteArray("GET") << QByteArray();
        QTest::newRow("301 GET") << 301 << QByteArray("GET") << QByteArray("GET") << QByteArray();
        QTest::newRow("307 GET") << 307 << QByteArray("GET") << QByteArray("GET") << QByteArray();
        // After 302 and 303 a POST goes on as a GET without its body, while 307 and 308 below
        // repeat method and body unchanged.
        QTest::newRow("302 POST becomes GET") << 302 << QByteArray("POST") << QByteArray("GET") << QByteArray();
        QTest::newRow("303 POST becomes GET") << 303 << QByteArray("POST") << QByteArray("GET") << QByteArray();
        QTest::newRow("307 POST keeps body")
            << 307 << QByteArray("POST") << QByteArray("POST") << QByteArray("{\"a\":1}");
        QTest::newRow("308 POST keeps body")
            << 308 << QByteArray("POST") << QByteArray("POST") << QByteArray("{\"a\":1}");
    }
    void redirectFollowed()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, finalMethod);
        QFETCH(QByteArray, finalBody);
        FixtureHttpServer server;
        server.redirect("/from", status, "/to");
        server.answer("/to", 200, "{\"done\":true}");

        RestResponse response;
        const QString error = errorOf([&] {
            response = method == "GET" ? RestClient::get(server.url("/from"))
                                       : RestClient::post(server.url("/from"), "{\"a\":1}");
        });
        QCOMPARE(error, QStringLiteral("<no error>"));
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(response.content, QStringLiteral("{\"done\":true}"));
        const auto requests = server.requests();
        // The original request and one hop. The second entry is then examined to see what was
        // really sent on.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).path, QByteArray("/to"));
        QCOMPARE(requests.at(1).method, finalMethod);
        QCOMPARE(requests.at(1).body, finalBody);
    }

    // A cookie the server sets goes along on the later hops of the same call, and never to a later call.
    void cookiesLastOneCall()
    {
        FixtureHttpServer server;
        // One answer both redirects and sets the cookie, so the very next hop has to carry it.
        server.answer("/login", 302, {}, {{"Location", "/home"}, {"Set-Cookie", "session=abc; Path=/"}});
        server.answer("/home", 200, "home");
        QCOMPARE(RestClient::get(server.url("/login")).content, QStringLiteral("home"));
        QCOMPARE(RestClient::get(server.url("/home")).content, QStringLiteral("home"));
        const auto requests = server.requests();
        // Two requests from the first call and one from the second. Entry 1 is the hop that
        // carries the cookie, entry 2 the separate call that must not have it.
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(1).header("Cookie"), QByteArray("session=abc"));
        QCOMPARE(requests.at(2).headerCount("Cookie"), 0);
    }

    void redirectToOtherServer()
    {
        FixtureHttpServer first;
        FixtureHttpServer second;
        // The unusual status 201 shows that the result comes from the second server and not from a
        // default.
        second.answer("/there", 201, "moved");
        first.redirect("/here", 302, second.url("/there"));
        const RestResponse response = RestClient::get(first.url("/here"));
        QCOMPARE(response.statusCode, 201);
        QCOMPARE(response.content, QStringLiteral("moved"));
        QCOMPARE(second.requestCount(), 1);
    }

    void redirectsThatAreNotTaken()
    {
        FixtureHttpServer server;
        server.redirect("/loop", 302, "/loop");
        // A web answer must not lead the client to a local file; the scheme is refused as unknown.
        server.redirect("/file", 302, "file:///etc/hostname");
        QCOMPARE(errorOf([&] { RestClient::get(server.url("/loop")); }), QStringLiteral("Too many redirects"));
        // The first request and the 50 redirects allowed make 51. Counted before the next call,
        // which would add to it.
        QCOMPARE(server.requestCount(), 51);
        QCOMPARE(errorOf([&] { RestClient::get(server.url("/file")); }),
                 QStringLiteral("Protocol \"file\" is unknown"));
    }

    void httpsRedirects()
    {
        // Qt may be built or installed without TLS, and then no https server can be started.
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        if (runningUnderWine())
            QSKIP(
                "Wine's chain engine ignores the exclusive root store that holds the configuration's CA certificates");
        // Declared before the servers, so it is destroyed after them and covers every call in this
        // test.
        const TrustLoopbackCertificate trust;
        FixtureHttpServer secure(FixtureHttpServer::loopbackIdentity());
        FixtureHttpServer plain;
        // Both servers offer the same path with different bodies, so the text alone tells which
        // one answered.
        plain.answer("/landing", 200, "plain");
        secure.answer("/landing", 200, "secure");
        secure.redirect("/to-https", 302, secure.url("/landing"));
        secure.redirect("/to-http", 302, plain.url("/landing"));

        // https to https is followed, which also shows the certificate was accepted...
        const RestResponse followed = RestClient::get(secure.url("/to-https"));
        QCOMPARE(followed.statusCode, 200);
        QCOMPARE(followed.content, QStringLiteral("secure"));

        // ...and https to http is refused before anything reaches the plain server.
        const QString error = errorOf([&] { RestClient::get(secure.url("/to-http")); });
        QCOMPARE(error, QStringLiteral("Insecure redirect"));
        // The plain server has a valid answer ready, so a count of 0 shows that the client stopped
        // by itself.
        QCOMPARE(plain.requestCount(), 0);
    }

    void untrustedCertificateRaises()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        // No TrustLoopbackCertificate here: the same certificate that httpsRedirects() accepts is
        // unknown to the default configuration.
        FixtureHttpServer secure(FixtureHttpServer::loopbackIdentity());
        secure.answer("/x", 200, "secret");
        const QString error = errorOf([&] { RestClient::get(secure.url("/x")); });
        // The exact text is left open, as it depends on the TLS backend; it only has to be an
        // error with some message.
        QVERIFY2(error != QStringLiteral("<no error>") && !error.isEmpty(), qPrintable(error));
        // The handshake fails before any HTTP is sent, so the server never sees a request.
        QCOMPARE(secure.requestCount(), 0);
    }

    void statusNeverRaises_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<FixtureHttpServer::Headers>("headers");
        // 204 means an answer without content, so that row has no body. The rest carry one, to
        // show that error answers keep their text.
        for (int status : {200, 201, 202, 204, 400, 403, 404, 409, 410, 500, 503})
            QTest::addRow("%d", status) << status << (status == 204 ? QByteArray() : QByteArray("body"))
                                        << FixtureHttpServer::Headers{};
        // The client has no credentials to offer, so the 401 has to come back as an ordinary
        // answer with its body.
        QTest::newRow("401 with challenge")
            << 401 << QByteArray("who?") << FixtureHttpServer::Headers{{"WWW-Authenticate", "Basic realm=\"x\""}};
        // There is nowhere to go, so the redirect itself is the final answer.
        QTest::newRow("302 without Location") << 302 << QByteArray("nowhere") << FixtureHttpServer::Headers{};
    }
    void statusNeverRaises()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(FixtureHttpServer::Headers, headers);
        FixtureHttpServer server;
        server.answer("/s", status, body, headers);
        for (const bool post : {false, true}) {
            const RestResponse response =
                post ? RestClient::post(server.url("/s"), "{}") : RestClient::get(server.url("/s"));
            QCOMPARE(response.statusCode, status);
            QCOMPARE(response.content, QString::fromUtf8(body));
        }
        // One GET and one POST: no status, 401 and 503 included, causes a second attempt.
        QCOMPARE(server.requestCount(), 2);
    }

    void refusedConnectionRaisesQtMessage()
    {
        // No listener is on this port, so the system refuses the connection at once and no
        // time-out is involved.
        const QString url = QStringLiteral("http://127.0.0.1:%1/x").arg(closedLoopbackPort());
        QCOMPARE(errorOf([&] { RestClient::get(url); }), QStringLiteral("Connection refused"));
        QCOMPARE(errorOf([&] { RestClient::post(url, "{}"); }), QStringLiteral("Connection refused"));
    }

    void defaultHeaders()
    {
        FixtureHttpServer server;
        server.answer("/h", 200);
        RestClient::get(server.url("/h"));
        RestClient::post(server.url("/h"), "{}");
        for (const auto &request : server.requests()) {
            QCOMPARE(request.header("Accept"), QByteArray("application/json, text/plain; q=0.9, text/html;q=0.8,"));
            QCOMPARE(request.header("Accept-Charset"), QByteArray("UTF-8, *;q=0.8"));
            QCOMPARE(request.header("Host"), "127.0.0.1:" + QByteArray::number(server.port()));
            QCOMPARE(request.header("Connection"), QByteArray("close"));
            QCOMPARE(request.header("Accept-Encoding"), QByteArray("gzip, deflate"));
            QCOMPARE(request.header("User-Agent"), QByteArray("Mozilla/5.0"));
        }
    }

    // What servers send besides a plain body with its length: chunks, a compressed body, an interim
    // answer first; and an answer that is no HTTP at all.
    void answerFramings_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("error");
        const QByteArray json = "{\"total\":2}";
        const QByteArray compressed = qCompress(json).mid(4); // a zlib stream, which is what "deflate" names
        QByteArray chunks;
        for (qsizetype at = 0; at < compressed.size(); at += 3)
            chunks += QByteArray::number(compressed.mid(at, 3).size(), 16) + "\r\n" + compressed.mid(at, 3) + "\r\n";
        QTest::newRow("compressed, in chunks")
            << "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks
                   + "0\r\n\r\n"
            << QString::fromUtf8(json) << QStringLiteral("<no error>");
        QTest::newRow("interim answer first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            << QStringLiteral("ok") << QStringLiteral("<no error>");
        QTest::newRow("to the close") << QByteArray("HTTP/1.0 200 OK\r\n\r\nuntil the end")
                                      << QStringLiteral("until the end") << QStringLiteral("<no error>");
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << QString()
                                  << QStringLiteral("Data corrupted");
    }
    void answerFramings()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, content);
        FixtureHttpServer server;
        server.raw("/r", raw);
        RestResponse response;
        QTEST(errorOf([&] { response = RestClient::get(server.url("/r")); }), "error");
        QCOMPARE(response.content, content);
        QCOMPARE(server.requestCount(), 1);
    }

    // Plain http goes to the proxy the application (or the system) names, as a request for the whole
    // address, with the proxy's credentials; the proxy refusing them is a failure, not an answer.
    void plainHttpThroughTheProxy()
    {
        FixtureHttpServer proxy;
        const QString address = QStringLiteral("http://documents.invalid:8080/api/x?a=1");
        proxy.answer(QStringLiteral("http://documents.invalid:8080/api/x"), 200, "through the proxy");
        proxy.answer(QStringLiteral("http://documents.invalid:8080/refused"), 407, "no",
                     {{"Proxy-Authenticate", "Basic realm=\"proxy\""}});
        const QNetworkProxy saved = QNetworkProxy::applicationProxy();
        const bool system = QNetworkProxyFactory::usesSystemConfiguration();
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                         proxy.port(), QStringLiteral("ana"),
                                                         QStringLiteral("s3cret")));
        RestResponse response;
        const QString error = errorOf([&] { response = RestClient::get(address); });
        const QString refused =
            errorOf([&] { RestClient::get(QStringLiteral("http://documents.invalid:8080/refused")); });
        QNetworkProxy::setApplicationProxy(saved);
        QNetworkProxyFactory::setUseSystemConfiguration(system);

        QCOMPARE(error, QStringLiteral("<no error>"));
        QCOMPARE(response.content, QStringLiteral("through the proxy"));
        QCOMPARE(refused, QStringLiteral("Proxy requires authentication"));
        const auto requests = proxy.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).target, address.toUtf8());
        QCOMPARE(requests.at(0).header("Host"), QByteArray("documents.invalid:8080"));
        QCOMPARE(requests.at(0).header("Proxy-Authorization"), "Basic " + QByteArray("ana:s3cret").toBase64());
    }

    // A WebSocket address is asked about in its http or https form, as the REST client asks, so both go
    // through the same proxy; what must be a tunnel never goes to a caching proxy.
    void proxyPerScheme_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("proxy"); // host:port, "direct", or "none" when none can carry it
        QTest::newRow("https") << "https://documents.invalid/api"
                               << "tls-proxy.invalid:3129";
        QTest::newRow("wss, as https") << "wss://messaging.invalid"
                                       << "tls-proxy.invalid:3129";
        QTest::newRow("http, a caching proxy") << "http://documents.invalid/api"
                                               << "cache.invalid:3128";
        QTest::newRow("ws, as http, through a tunnel") << "ws://messaging.invalid"
                                                       << "plain-proxy.invalid:3130";
        QTest::newRow("another scheme") << "ftp://files.invalid"
                                        << "direct";
    }
    void proxyPerScheme()
    {
        QFETCH(QString, address);
        QFETCH(QString, proxy);
        QNetworkProxyFactory::setApplicationProxyFactory(new ProxyPerScheme); // owned by Qt from here
        const std::optional<QNetworkProxy> chosen = proxyForAddress(QUrl(address));
        QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
        QString named = QStringLiteral("none");
        if (chosen)
            named = chosen->type() == QNetworkProxy::NoProxy
                        ? QStringLiteral("direct")
                        : QStringLiteral("%1:%2").arg(chosen->hostName()).arg(chosen->port());
        QCOMPARE(named, proxy);
    }

    // A session is kept and offered only where the TLS backend can hand one over; elsewhere the
    // configuration goes out as it came, never with session persistence switched on in vain.
    void sessionsOnlyWhereTheBackendResumes()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("this Qt has no TLS backend");
        const bool resumes = QSslSocket::isFeatureSupported(QSsl::SupportedFeature::SessionTicket);
        qInfo("TLS backend %s: session tickets %s", qPrintable(QSslSocket::activeBackend()),
              resumes ? "supported" : "not supported");
        // OpenSSL hands sessions over; Qt's Schannel backend (Windows, and Wine) does not.
        if (QSslSocket::activeBackend() == QLatin1String("openssl"))
            QVERIFY(TlsSessionCache::available());
        if (QSslSocket::activeBackend() == QLatin1String("schannel"))
            QVERIFY(!TlsSessionCache::available());
        const QSslConfiguration offered =
            TlsSessionCache::offered(QSslConfiguration::defaultConfiguration(), QStringLiteral("127.0.0.1"), 443);
        QCOMPARE(offered.testSslOption(QSsl::SslOptionDisableSessionPersistence), !resumes);
        QVERIFY(offered.sessionTicket().isEmpty());
    }

    void ownHeadersReplaceDefaults()
    {
        FixtureHttpServer server;
        server.answer("/h", 200);
        // "accept" is in lower case on purpose: header names are matched without regard to case,
        // so it has to replace the default "Accept" and not go beside it.
        RestClient::post(server.url("/h"), "{}", {{"accept", "*/*"}, {"Accept-Charset", "latin1"}, {"X-Extra", "1"}});
        // value(0) gives an empty request when none arrived, so the checks below fail instead of
        // the program crashing.
        const auto request = server.requests().value(0);
        // A count of 1 shows that the default was dropped; looking at the value alone could miss a
        // second line.
        QCOMPARE(request.headerCount("Accept"), 1);
        QCOMPARE(request.header("Accept"), QByteArray("*/*"));
        QCOMPARE(request.headerCount("Accept-Charset"), 1);
        QCOMPARE(request.header("Accept-Charset"), QByteArray("latin1"));
        QCOMPARE(request.header("X-Extra"), QByteArray("1"));
    }

    void bodyIsSentAsJson()
    {
        FixtureHttpServer server;
        server.answer("/b", 200);
        // The text holds a character that takes two bytes in UTF-8, so a body converted through
        // another encoding would differ in the comparison below.
        const QByteArray body = QStringLiteral("{\"nome\": \"Jo\u00e3o\"}").toUtf8();
        RestClient::post(server.url("/b"), body);
        const auto request = server.requests().value(0);
        QCOMPARE(request.method, QByteArray("POST"));
        // No header was passed to post(), so the type is the client's own default.
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.body, body);
    }

    void answerText_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("isJson");
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("html") << QByteArray("<html><body>erro</body></html>") << false;
        QTest::newRow("plain text") << QByteArray("ok") << false;
        // A body that fails to parse leaves json without a value but raises nothing, and its text
        // is still delivered.
        QTest::newRow("unfinished") << QByteArray("{\"a\":") << false;
        QTest::newRow("object") << QByteArray("{\"a\":1}") << true;
        QTest::newRow("array") << QByteArray("[1,2]") << true;
        // A bare number counts as JSON too, not just objects and arrays.
        QTest::newRow("number") << QByteArray("12") << true;
        QTest::newRow("utf-8 text") << QStringLiteral("{\"nome\":\"Jo\u00e3o\"}").toUtf8() << true;
    }
    void answerText()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, isJson);
        FixtureHttpServer server;
        // Every row claims to be JSON in its header, so json can depend only on whether the body
        // parses.
        server.answer("/t", 200, body, {{"Content-Type", "application/json"}});
        const RestResponse response = RestClient::get(server.url("/t"));
        QCOMPARE(response.content, QString::fromUtf8(body));
        QCOMPARE(response.json.has_value(), isJson);
    }
};

// Without a GUI: the core application gives the event loop that timers and the QTRY checks need.
QTEST_GUILESS_MAIN(TestRestClient)
#include "tst_restclient.moc"
